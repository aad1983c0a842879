// The APU's wiring: register writes dispatched to the unit that owns them, the events the
// units schedule (frame counter steps, the DMC timer, deferred length writes), and the
// mixer's output changes told to an attached Sound. The units themselves live in apu/.
#include "apu.hpp"

#include <algorithm>

namespace nes {

namespace {

using apu::kFrameWrap;
using apu::kHalfFrame;
using apu::kQuarterFrame;

constexpr std::uint16_t kStatusRegister = 0x4015;

// The non-linear DAC, as two lookup tables (NESdev wiki "APU Mixer").
struct MixTables {
  float pulse[31];
  float tnd[203];
};
constexpr MixTables make_mix_tables() {
  MixTables t{};
  t.pulse[0] = 0.0f;
  for (int n = 1; n < 31; ++n) t.pulse[n] = static_cast<float>(95.52 / (8128.0 / n + 100.0));
  t.tnd[0] = 0.0f;
  for (int n = 1; n < 203; ++n) t.tnd[n] = static_cast<float>(163.67 / (24329.0 / n + 100.0));
  return t;
}
constexpr MixTables kMix = make_mix_tables();

// After a rendered span: a unit stepped edge by edge keeps the cycles to its next step; one
// left silent has its timer advanced over the span in one go.
template <typename Unit>
void end_span(Unit& unit, bool stepped, std::uint64_t next, std::uint64_t to, std::uint32_t span) {
  if (stepped) {
    unit.timer.left = static_cast<std::int32_t>(next - to);
  } else {
    unit.advance(span);
  }
}

}  // namespace

// ---- power and reset ----

void Apu::power() {
  *this = Apu{};
  pulse_[0].ones_complement = true;
  pulse_[0].set_period(0);
  pulse_[1].set_period(0);
  triangle_.set_period(0);
  noise_.timer.set(apu::kNoisePeriods[0]);
  cycle_ = 16;  // room for events placed just before power-up
  synced_ = cycle_;
  dmc_.next = cycle_ + apu::kDmcPeriods[0] + 1;  // expiries end get cycles: reload DMAs halt on put
  frame_.reset(cycle_);                          // a four-step sequence: nothing to clock
  schedule();
}

void Apu::reset() {
  catch_up();
  write(kStatusRegister, 0);
  dmc_.apply_stop(write_cycle(), false);  // the reset line stops the sample at once
  dmc_.abort = false;
  triangle_.step = 0;
  dmc_.level &= 1;
  refresh_levels();
  if (frame_.reset(cycle_)) clock_frame(kQuarterFrame | kHalfFrame);
  schedule();
}

// ---- registers ----

std::uint8_t Apu::status() const {
  std::uint8_t s = 0;
  for (int i = 0; i < 4; ++i) {
    if (length_[static_cast<std::size_t>(i)].value != 0) s = static_cast<std::uint8_t>(s | (1 << i));
  }
  if (dmc_.active()) s |= 0x10;
  if (frame_.irq) s |= 0x40;
  if (dmc_.irq) s |= 0x80;
  return s;
}

std::uint8_t Apu::peek_status() const {
  return status();
}

std::uint8_t Apu::read_status() {
  const std::uint8_t s = status();
  if (frame_.request_irq_clear(write_cycle())) schedule();
  return s;
}

void Apu::write_length(int channel, std::uint8_t value) {
  apu::Length& l = length_[static_cast<std::size_t>(channel)];
  if (!l.enabled) return;
  // Lands after this cycle's clocking (settle_lengths).
  l.reload = apu::kLengthTable[value >> 3];
  settle_at_ = write_cycle();
}

void Apu::write_halt(int channel, bool halt) {
  // A halt change lands after this cycle's clocking (blargg's 10.len_halt_timing).
  length_[static_cast<std::size_t>(channel)].halt_next = halt;
  settle_at_ = write_cycle();
}

const std::array<Apu::WriteHandler, 0x18> Apu::kWriteHandlers = {
    &Apu::write_pulse_control<0>,
    &Apu::write_pulse_sweep<0>,
    &Apu::write_pulse_timer_low<0>,
    &Apu::write_pulse_timer_high<0>,
    &Apu::write_pulse_control<1>,
    &Apu::write_pulse_sweep<1>,
    &Apu::write_pulse_timer_low<1>,
    &Apu::write_pulse_timer_high<1>,
    &Apu::write_triangle_linear,
    &Apu::write_unused,
    &Apu::write_triangle_timer_low,
    &Apu::write_triangle_timer_high,
    &Apu::write_noise_control,
    &Apu::write_unused,
    &Apu::write_noise_period,
    &Apu::write_noise_length,
    &Apu::write_dmc_control,
    &Apu::write_dmc_level,
    &Apu::write_dmc_address,
    &Apu::write_dmc_length,
    &Apu::write_unused,
    &Apu::write_status,
    &Apu::write_unused,
    &Apu::write_frame_counter,
};

void Apu::write(std::uint16_t addr, std::uint8_t value) {
  catch_up();
  const auto reg = static_cast<std::size_t>(addr & 0x1F);
  if (reg < kWriteHandlers.size()) (this->*kWriteHandlers[reg])(value);
  refresh_levels();
  schedule();
}

template <int I>
void Apu::write_pulse_control(std::uint8_t value) {
  write_halt(I, pulse_[I].write_control(value));
}
template <int I>
void Apu::write_pulse_sweep(std::uint8_t value) {
  pulse_[I].write_sweep(value);
}
template <int I>
void Apu::write_pulse_timer_low(std::uint8_t value) {
  pulse_[I].write_timer_low(value);
}
template <int I>
void Apu::write_pulse_timer_high(std::uint8_t value) {
  pulse_[I].write_timer_high(value);
  write_length(I, value);
}

void Apu::write_triangle_linear(std::uint8_t value) {
  write_halt(2, triangle_.write_linear(value));
}
void Apu::write_triangle_timer_low(std::uint8_t value) {
  triangle_.write_timer_low(value);
}
void Apu::write_triangle_timer_high(std::uint8_t value) {
  triangle_.write_timer_high(value);
  write_length(2, value);
}

void Apu::write_noise_control(std::uint8_t value) {
  write_halt(3, noise_.write_control(value));
}
void Apu::write_noise_period(std::uint8_t value) {
  noise_.write_period(value);
}
void Apu::write_noise_length(std::uint8_t value) {
  noise_.write_length();
  write_length(3, value);
}

void Apu::write_dmc_control(std::uint8_t value) {
  dmc_.write_control(value);
}
void Apu::write_dmc_level(std::uint8_t value) {
  dmc_.write_level(value);
}
void Apu::write_dmc_address(std::uint8_t value) {
  dmc_.write_address(value);
}
void Apu::write_dmc_length(std::uint8_t value) {
  dmc_.write_length(value);
}

void Apu::write_status(std::uint8_t value) {
  for (std::size_t i = 0; i < 4; ++i) length_[i].enable(((value >> i) & 1) != 0);
  dmc_.write_status((value & 0x10) != 0, write_cycle());
}

void Apu::write_frame_counter(std::uint8_t value) {
  frame_.write(value, write_cycle());
}

void Apu::dmc_fill(std::uint8_t value) {
  dmc_.fill(value, write_cycle());
  refresh_lines();
}

void Apu::attach_sound(Sound* sound) {
  sound_ = sound;
  if (sound_) sound_->begin(synced_);
}

void Apu::finish_sound() {
  if (!sound_) return;
  catch_up();
  sound_->end(cycle_);
}

// ---- events ----

void Apu::schedule() {
  next_event_ = std::min({frame_.next, frame_.write_at, dmc_.next, dmc_.stop_at, settle_at_,
                          frame_.irq_clear_at, frame_.line_until});
  refresh_lines();
}

// Called after every change to the IRQ flags or the DMC's buffer, byte count or load time.
void Apu::refresh_lines() {
  irq_from_ = dmc_.irq ? 0 : frame_.irq_line_from();
  dmc_ready_ = dmc_.ready_from();
}

void Apu::run_events() {
  const std::uint64_t now = cycle_;
  std::array<std::uint8_t, 4> before{};
  bool clocked_half = false;
  if (settle_at_ == now) {
    for (std::size_t i = 0; i < 4; ++i) before[i] = length_[i].value;
  }
  // A set in the same cycle as the clear wins: the flag reads 1 after it.
  if (frame_.line_until == now) frame_.line_until = kNever;
  if (frame_.irq_clear_at == now) frame_.clear_irq(now);
  // The old sequence's step in the same cycle as a $4017 write still happens.
  if (frame_.next == now) {
    const std::uint8_t clocks = frame_.step(now);
    clocked_half = (clocks & kHalfFrame) != 0;
    clock_frame(clocks);
  }
  if (frame_.write_at == now && frame_.land_write(now)) {
    clocked_half = true;
    clock_frame(kQuarterFrame | kHalfFrame);  // a five-step write clocks the units at once
  }
  if (dmc_.next == now) dmc_clock();
  if (dmc_.stop_at == now) {
    refresh_lines();  // the request as this cycle's DMC clock left it
    dmc_.apply_stop(now + 1, dmc_request());
  }
  if (settle_at_ == now) {
    settle_at_ = kNever;
    catch_up();
    settle_lengths(clocked_half, before);
    refresh_levels();
  }
  schedule();
}

// Quarter and half frame clocks of every unit; the sound up to now has the old state.
void Apu::clock_frame(std::uint8_t clocks) {
  if (!(clocks & (kQuarterFrame | kHalfFrame))) return;
  catch_up();
  if (clocks & kQuarterFrame) {
    pulse_[0].envelope.clock();
    pulse_[1].envelope.clock();
    noise_.envelope.clock();
    triangle_.clock_linear();
  }
  if (clocks & kHalfFrame) {
    for (apu::Length& l : length_) l.clock();
    pulse_[0].clock_sweep();
    pulse_[1].clock_sweep();
  }
  refresh_levels();
}

void Apu::settle_lengths(bool clocked_half, const std::array<std::uint8_t, 4>& before) {
  for (std::size_t i = 0; i < 4; ++i) length_[i].settle(clocked_half, before[i]);
}

void Apu::dmc_clock() {
  catch_up();  // the sound up to here has the old level
  dmc_.clock(cycle_);
}

// ---- sound ----

// Between two catch-ups nothing but the tone channels' timers changes: the sound from the
// last catch-up to now follows from the state as it stands.
void Apu::catch_up() {
  if (!sound_) [[likely]] {
    synced_ = cycle_;  // nobody is listening: the tone timers rest
    return;
  }
  render();
}

void Apu::render() {
  const std::uint64_t from = synced_;
  // A write or a frame clock may have changed a level at `from`, where the last catch-up
  // stopped just before the change.
  sound_->set_pulse(from, pulse_mix());
  sound_->set_tnd(from, tnd_mix());
  if (cycle_ > from) {
    render_pulses(from, cycle_);
    render_tnd(from, cycle_);
  }
  synced_ = cycle_;
}

// The pulse pair's sequencer steps in time order, each change of the pair's mixer output
// told where it happens; a silent channel's timer is advanced in one go.
void Apu::render_pulses(std::uint64_t from, std::uint64_t to) {
  const auto span = static_cast<std::uint32_t>(to - from);
  apu::Pulse& a = pulse_[0];
  apu::Pulse& b = pulse_[1];
  std::uint64_t next_a = a.level != 0 ? from + static_cast<std::uint64_t>(a.timer.left) : kNever;
  std::uint64_t next_b = b.level != 0 ? from + static_cast<std::uint64_t>(b.timer.left) : kNever;
  for (std::uint64_t t = std::min(next_a, next_b); t <= to; t = std::min(next_a, next_b)) {
    if (next_a == t) {
      a.step = static_cast<std::uint8_t>((a.step + 1) & 7);
      next_a += a.timer.cycles;
    }
    if (next_b == t) {
      b.step = static_cast<std::uint8_t>((b.step + 1) & 7);
      next_b += b.timer.cycles;
    }
    sound_->set_pulse(t, pulse_mix());
  }
  end_span(a, a.level != 0, next_a, to, span);
  end_span(b, b.level != 0, next_b, to, span);
}

namespace {

// Steps at `next`, `next` + period, ... up to `last` (next <= last), for a small span by the
// timer's inverse instead of a division.
std::uint64_t steps_upto(std::uint64_t next, std::uint64_t last, std::uint64_t period, std::uint64_t inverse) {
  const std::uint64_t span = last - next;
  return (span < (std::uint64_t{1} << 20) ? (span * inverse) >> 32 : span / period) + 1;
}

}  // namespace

// The same for the triangle and the noise; the DMC's level only changes at its own events.
void Apu::render_tnd(std::uint64_t from, std::uint64_t to) {
  const auto span = static_cast<std::uint32_t>(to - from);
  apu::Triangle& t = triangle_;
  apu::Noise& z = noise_;
  std::uint64_t next_t = t.running ? from + static_cast<std::uint64_t>(t.timer.left) : kNever;
  std::uint64_t next_z = z.level != 0 ? from + static_cast<std::uint64_t>(z.timer.left) : kNever;
  const int tap = z.short_mode ? 6 : 1;
  // The noise's steps before the triangle's next one, taken up to its next output change
  // at a time: after j steps (j <= 14) its output is bit j of the shift register as it is
  // now, and the j bits shifted in are bit i ^ bit i + tap of it (i < j), while j <= 15 - tap.
  const int most = 15 - tap;
  const std::uint64_t noise_period = z.timer.cycles;
  for (std::uint64_t at = std::min(next_t, next_z); at <= to; at = std::min(next_t, next_z)) {
    if (next_z < next_t) {
      const unsigned changes = (z.shift ^ (z.shift >> 1)) & 0x3FFFu;  // bit j - 1: step j changes it
      const int change = changes ? __builtin_ctz(changes) + 1 : 15;
      // Steps that leave the output as it is may run past the triangle's next step; the one
      // that changes it only if it comes first.
      const std::uint64_t change_at = next_z + static_cast<std::uint64_t>(change - 1) * noise_period;
      const int free = change <= most && change_at < next_t ? change : std::min(change - 1, most);
      const int steps = static_cast<int>(
          std::min<std::uint64_t>(steps_upto(next_z, to, noise_period, z.timer.inverse), static_cast<std::uint64_t>(free)));
      const unsigned feedback = (z.shift ^ (z.shift >> tap)) & ((1u << steps) - 1);
      z.shift = static_cast<std::uint16_t>((z.shift >> steps) | (feedback << (15 - steps)));
      const std::uint64_t last = next_z + static_cast<std::uint64_t>(steps - 1) * noise_period;
      next_z = last + noise_period;
      if (steps == change) sound_->set_tnd(last, tnd_mix());  // else the output stayed as it was
      continue;
    }
    if (next_t < next_z) {
      // The triangle's steps before the noise's next one: a fast tone steps several times
      // an output sample, so they go to the sound as one run.
      const std::uint64_t period = t.timer.cycles;
      const unsigned first = t.step + 1u;
      const float* const column = kMix.tnd + 2 * noise_.output() + dmc_.level;
      const std::uint64_t count = sound_->tnd_run(next_t, period, std::min(next_z - 1, to), [&](std::uint64_t k) {
        return column[3 * apu::kTriangleTable[(first + k) & 31]];
      });
      t.step = static_cast<std::uint8_t>((first + count - 1) & 31);
      next_t += count * period;
      continue;
    }
    if (next_t == at) {
      t.step = static_cast<std::uint8_t>((t.step + 1) & 31);
      next_t += t.timer.cycles;
    }
    if (next_z == at) {
      const auto feedback = static_cast<std::uint16_t>((z.shift ^ (z.shift >> tap)) & 1);
      z.shift = static_cast<std::uint16_t>((z.shift >> 1) | (feedback << 14));
      next_z += z.timer.cycles;
    }
    sound_->set_tnd(at, tnd_mix());
  }
  end_span(t, t.running, next_t, to, span);
  end_span(z, z.level != 0, next_z, to, span);
}

float Apu::pulse_mix() const {
  return kMix.pulse[pulse_[0].output() + pulse_[1].output()];
}

float Apu::tnd_mix() const {
  return kMix.tnd[3 * triangle_.output() + 2 * noise_.output() + dmc_.level];
}

// Which channels sound, worked out again whenever a register write or a frame clock may change it.
void Apu::refresh_levels() {
  pulse_[0].refresh(length_[0].value != 0);
  pulse_[1].refresh(length_[1].value != 0);
  triangle_.refresh(length_[2].value != 0);
  noise_.refresh(length_[3].value != 0);
}

}  // namespace nes
