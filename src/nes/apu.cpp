// The APU: frame sequencer, length counters, envelopes, sweeps, the DMC's timer, memory
// reader and output unit, and a point-sampled mix at 48 kHz.
#include "apu.hpp"

#include <algorithm>

namespace nes {

namespace {

constexpr std::uint16_t kStatusRegister = 0x4015;
constexpr std::uint16_t kFrameCounterRegister = 0x4017;

constexpr std::uint8_t kLengthTable[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                           12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};

// Duty sequences as output masks, step by step: 12.5%, 25%, 50%, 25% negated.
constexpr std::uint8_t kDutyMask[4][8] = {{0, 0xFF, 0, 0, 0, 0, 0, 0},
                                          {0, 0xFF, 0xFF, 0, 0, 0, 0, 0},
                                          {0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0},
                                          {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

constexpr std::uint8_t kTriangleTable[32] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,  4,  3,  2,  1,  0,
                                             0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// NTSC periods in CPU cycles.
constexpr std::uint16_t kNoisePeriods[16] = {4,   8,   16,  32,  64,  96,   128,  160,
                                             202, 254, 380, 508, 762, 1016, 2034, 4068};
constexpr std::uint16_t kDmcPeriods[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                           190, 160, 142, 128, 106, 84,  72,  54};

constexpr std::uint32_t kCpuHz = 1789773;

// Frame sequencer steps, in CPU cycles after the sequence starts (NTSC). The four-step
// sequence raises the frame IRQ flag on three consecutive cycles (blargg's
// 07.irq_flag_timing) and starts over on the last of them.
enum StepFlags : std::uint8_t { kQuarter = 1, kHalf = 2, kIrq = 4, kWrap = 8 };
struct FrameStep {
  std::uint32_t at;
  std::uint8_t flags;
};
constexpr FrameStep kFourStep[] = {{7457, kQuarter}, {14913, kQuarter | kHalf},        {22371, kQuarter},
                                   {29828, kIrq},    {29829, kQuarter | kHalf | kIrq}, {29830, kIrq | kWrap}};
constexpr FrameStep kFiveStep[] = {{7457, kQuarter},
                                   {14913, kQuarter | kHalf},
                                   {22371, kQuarter},
                                   {37281, kQuarter | kHalf},
                                   {37282, kWrap}};

// A $4017 write takes effect kFrameWriteDelay cycles after the write cycle, one cycle more
// when it lands between APU cycles (blargg's 4-jitter); the new sequence starts one cycle
// after that, and a five-step write clocks the units at once.
constexpr std::uint64_t kFrameWriteDelay = 1;
// After power-up and reset the APU acts as if $4017 had been written 9 to 12 cycles before
// the first instruction (blargg's 09.reset_timing); the CPU's reset sequence takes 7.
constexpr std::uint64_t kResetWriteLead = 2;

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

}  // namespace

// ---- units ----

void Apu::Envelope::clock() {
  if (start) {
    start = false;
    decay = 15;
    divider = volume;
  } else if (divider == 0) {
    divider = volume;
    if (decay > 0) {
      --decay;
    } else if (loop) {
      decay = 15;
    }
  } else {
    --divider;
  }
}

std::uint16_t Apu::Pulse::target() const {
  const std::uint16_t change = static_cast<std::uint16_t>(period >> sweep_shift);
  if (!sweep_negate) return static_cast<std::uint16_t>(period + change);
  const int t = period - change - (ones_complement ? 1 : 0);
  return static_cast<std::uint16_t>(std::max(t, 0));
}

void Apu::Pulse::clock_sweep() {
  if (sweep_divider == 0 && sweep_enabled && sweep_shift != 0 && !muted()) set_period(target());
  if (sweep_divider == 0 || sweep_reload) {
    sweep_divider = sweep_period;
    sweep_reload = false;
  } else {
    --sweep_divider;
  }
}

// ---- power and reset ----

void Apu::power() {
  *this = Apu{};
  pulse_[0].ones_complement = true;
  pulse_[0].set_period(0);
  pulse_[1].set_period(0);
  triangle_.set_period(0);
  noise_.timer.set(kNoisePeriods[0]);
  cycle_ = 16;  // room for events placed just before power-up
  synced_ = cycle_;
  dmc_next_ = cycle_ + kDmcPeriods[0] + 1;  // expiries end get cycles: reload DMAs halt on put
  sample_next_ = cycle_ + kCpuHz / kSampleRate;
  frame_value_ = 0;
  const std::uint64_t w = cycle_ - kResetWriteLead;
  frame_restart(0, w + kFrameWriteDelay + (is_get_cycle(w) ? 1 : 0));
  schedule();
}

void Apu::reset() {
  catch_up();
  write(kStatusRegister, 0);
  // unverified: the reset line is taken to clear the frame IRQ flag too; a ROM that polls
  // $4015 right after a reset without reading it first would settle it.
  frame_irq_ = false;
  frame_irq_clear_at_ = kNever;
  dmc_abort_ = false;
  triangle_.step = 0;
  dmc_.level &= 1;
  refresh_levels();
  const std::uint64_t w = cycle_ - kResetWriteLead;
  frame_write_at_ = kNever;
  irq_inhibit_ = (frame_value_ & 0x40) != 0;
  frame_restart(frame_value_, w + kFrameWriteDelay + (is_get_cycle(w) ? 1 : 0));
  schedule();
}

// ---- registers ----

std::uint8_t Apu::status() const {
  std::uint8_t s = 0;
  for (int i = 0; i < 4; ++i) {
    if (length_[static_cast<std::size_t>(i)].value != 0) s = static_cast<std::uint8_t>(s | (1 << i));
  }
  if (dmc_.bytes_left != 0) s |= 0x10;
  if (frame_irq_) s |= 0x40;
  if (dmc_irq_) s |= 0x80;
  return s;
}

std::uint8_t Apu::peek_status() const {
  return status();
}

// The read only requests the clear: the flag drops where the next put half of an APU
// cycle turns into a get half (RP2A03G). Read in a put cycle it is gone from the next
// cycle on; read in a get cycle it still shows, and still holds the IRQ line, through the
// put cycle that follows.
std::uint8_t Apu::read_status() {
  const std::uint8_t s = status();
  if (frame_irq_) {
    const std::uint64_t at = write_cycle();
    frame_irq_clear_at_ = is_get_cycle(at) ? at + 1 : at;
    schedule();
  }
  return s;
}

void Apu::write_length(int channel, std::uint8_t value) {
  Length& l = length_[static_cast<std::size_t>(channel)];
  if (!l.enabled) return;
  // Lands after this cycle's clocking: a reload written while the counter is clocked is
  // dropped when the counter was not zero (blargg's 11.len_reload_timing).
  l.reload = kLengthTable[value >> 3];
  settle_at_ = write_cycle();
}

void Apu::write_halt(int channel, bool halt) {
  // A halt change lands after this cycle's clocking (blargg's 10.len_halt_timing).
  length_[static_cast<std::size_t>(channel)].halt_next = halt;
  settle_at_ = write_cycle();
}

void Apu::write(std::uint16_t addr, std::uint8_t value) {
  catch_up();
  const int reg = addr & 0x1F;
  switch (reg) {
    case 0x00:
    case 0x04: {
      Pulse& p = pulse_[reg >> 2];
      p.duty = static_cast<std::uint8_t>(value >> 6);
      p.envelope.loop = (value & 0x20) != 0;
      p.envelope.constant = (value & 0x10) != 0;
      p.envelope.volume = value & 0x0F;
      write_halt(reg >> 2, p.envelope.loop);
      break;
    }
    case 0x01:
    case 0x05: {
      Pulse& p = pulse_[reg >> 2];
      p.sweep_enabled = (value & 0x80) != 0;
      p.sweep_period = (value >> 4) & 0x07;
      p.sweep_negate = (value & 0x08) != 0;
      p.sweep_shift = value & 0x07;
      p.sweep_reload = true;
      break;
    }
    case 0x02:
    case 0x06: {
      Pulse& p = pulse_[reg >> 2];
      p.set_period(static_cast<std::uint16_t>((p.period & 0x700) | value));
      break;
    }
    case 0x03:
    case 0x07: {
      Pulse& p = pulse_[reg >> 2];
      p.set_period(static_cast<std::uint16_t>((p.period & 0x0FF) | ((value & 0x07) << 8)));
      p.step = 0;
      p.envelope.start = true;
      write_length(reg >> 2, value);
      break;
    }
    case 0x08:
      triangle_.control = (value & 0x80) != 0;
      triangle_.linear_period = value & 0x7F;
      write_halt(2, triangle_.control);
      break;
    case 0x0A:
      triangle_.set_period(static_cast<std::uint16_t>((triangle_.period & 0x700) | value));
      break;
    case 0x0B:
      triangle_.set_period(static_cast<std::uint16_t>((triangle_.period & 0x0FF) | ((value & 0x07) << 8)));
      triangle_.linear_reload = true;
      write_length(2, value);
      break;
    case 0x0C:
      noise_.envelope.loop = (value & 0x20) != 0;
      noise_.envelope.constant = (value & 0x10) != 0;
      noise_.envelope.volume = value & 0x0F;
      write_halt(3, noise_.envelope.loop);
      break;
    case 0x0E:
      noise_.short_mode = (value & 0x80) != 0;
      noise_.period_index = value & 0x0F;
      noise_.timer.set(kNoisePeriods[noise_.period_index]);
      break;
    case 0x0F:
      noise_.envelope.start = true;
      write_length(3, value);
      break;
    case 0x10:
      dmc_.irq_enabled = (value & 0x80) != 0;
      dmc_.loop = (value & 0x40) != 0;
      dmc_.rate_index = value & 0x0F;  // the new period applies from the next timer reload
      if (!dmc_.irq_enabled) dmc_irq_ = false;
      break;
    case 0x11:
      dmc_.level = value & 0x7F;
      break;
    case 0x12:
      dmc_.sample_address = static_cast<std::uint16_t>(0xC000 | (value << 6));
      break;
    case 0x13:
      dmc_.sample_length = static_cast<std::uint16_t>((value << 4) | 1);
      break;
    case kStatusRegister & 0x1F:
      for (int i = 0; i < 4; ++i) {
        Length& l = length_[static_cast<std::size_t>(i)];
        l.enabled = (value >> i) & 1;
        if (!l.enabled) {
          l.value = 0;
          l.reload = 0;
        }
      }
      dmc_irq_ = false;
      if (!(value & 0x10)) {
        // A stop that lands as the DMC commits to a reload DMA (its request up on this
        // cycle, or the buffer emptying at the end of it, decided from the state before
        // the write) still gets the DMA started: it halts the CPU for one cycle and gives
        // up (RP2A03G; the explicit DMA abort).
        const bool empties_now = dmc_next_ == write_cycle() && dmc_.bits_left == 1 && dmc_.buffer_full;
        if (dmc_.bytes_left != 0 && (dmc_request() || empties_now)) dmc_abort_ = true;
        dmc_.bytes_left = 0;
        last_byte_at_ = static_cast<std::uint16_t>(write_cycle());
      } else if (dmc_.bytes_left == 0) {
        dmc_.restart();
        // The load DMA halts on the get cycle of the second APU cycle after this one; the
        // reload DMAs that follow halt on put cycles (dmc_clock's phase).
        const std::uint64_t w = write_cycle();
        if (!dmc_.buffer_full) dmc_.load_at = w + (is_get_cycle(w) ? 4 : 3);
      }
      break;
    case kFrameCounterRegister & 0x1F: {
      frame_value_ = value;
      irq_inhibit_ = (value & 0x40) != 0;
      if (irq_inhibit_) {
        frame_irq_ = false;
        frame_irq_clear_at_ = kNever;
      }
      const std::uint64_t w = write_cycle();
      frame_pending_ = value;
      frame_write_at_ = w + kFrameWriteDelay + (is_get_cycle(w) ? 1 : 0);
      break;
    }
    default:
      break;  // $4009, $400D and the test registers do nothing here
  }
  refresh_levels();
  schedule();
}

void Apu::dmc_fill(std::uint8_t value) {
  dmc_.buffer = value;
  dmc_.buffer_full = true;
  dmc_.address = dmc_.address == 0xFFFF ? 0x8000 : static_cast<std::uint16_t>(dmc_.address + 1);
  if (--dmc_.bytes_left == 0) {
    if (dmc_.loop) {
      dmc_.restart();
    } else {
      last_byte_at_ = static_cast<std::uint16_t>(write_cycle());
      if (dmc_.irq_enabled) dmc_irq_ = true;
    }
  }
  refresh_lines();
}

void Apu::discard_samples() {
  catch_up();  // what is due so far goes too
  if (sample_next_ == kNever) {
    // Sampling stopped while the buffer was full; resume from now.
    sample_next_ = cycle_ + 1;
  }
  sample_count_ = 0;
}

// ---- events ----

void Apu::schedule() {
  next_event_ = std::min({frame_next_, frame_write_at_, dmc_next_, settle_at_, frame_irq_clear_at_});
  refresh_lines();
}

// Called after every change to the IRQ flags or the DMC's buffer, byte count or load time.
void Apu::refresh_lines() {
  // The frame IRQ reaches the output one cycle after its flag rises.
  irq_from_ = dmc_irq_ ? 0 : frame_irq_ ? frame_irq_since_ + 1 : kNever;
  dmc_ready_ =
      (!dmc_.buffer_full && dmc_.bytes_left != 0) ? std::max<std::uint64_t>(dmc_.load_at, 1) - 1 : kNever;
}

void Apu::run_events() {
  const std::uint64_t now = cycle_;
  std::array<std::uint8_t, 4> before{};
  bool clocked_half = false;
  if (settle_at_ == now) {
    for (std::size_t i = 0; i < 4; ++i) before[i] = length_[i].value;
  }
  // A set in the same cycle as the clear wins: the flag reads 1 after it.
  if (frame_irq_clear_at_ == now) {
    frame_irq_clear_at_ = kNever;
    frame_irq_ = false;
  }
  // The old sequence's step in the same cycle as a $4017 write still happens.
  if (frame_next_ == now) {
    const FrameStep& s = five_step_ ? kFiveStep[frame_index_] : kFourStep[frame_index_];
    clocked_half = (s.flags & kHalf) != 0;
    frame_step();
  }
  if (frame_write_at_ == now) {
    frame_write_at_ = kNever;
    clocked_half = clocked_half || (frame_pending_ & 0x80) != 0;
    frame_restart(frame_pending_, now);
  }
  if (dmc_next_ == now) dmc_clock();
  if (settle_at_ == now) {
    settle_at_ = kNever;
    catch_up();
    settle_lengths(clocked_half, before);
    refresh_levels();
  }
  schedule();
}

void Apu::frame_restart(std::uint8_t value, std::uint64_t at) {
  five_step_ = (value & 0x80) != 0;
  frame_origin_ = at + 1;
  frame_index_ = 0;
  frame_next_ = frame_origin_ + (five_step_ ? kFiveStep[0].at : kFourStep[0].at);
  if (five_step_) {
    catch_up();
    clock_quarter();
    clock_half();
    refresh_levels();
  }
}

void Apu::frame_step() {
  const FrameStep& s = five_step_ ? kFiveStep[frame_index_] : kFourStep[frame_index_];
  if (s.flags & (kQuarter | kHalf)) catch_up();
  if (s.flags & kQuarter) clock_quarter();
  if (s.flags & kHalf) clock_half();
  if (s.flags & (kQuarter | kHalf)) refresh_levels();
  if ((s.flags & kIrq) && !irq_inhibit_ && !frame_irq_) {
    frame_irq_ = true;
    frame_irq_since_ = cycle_;
  }
  if (s.flags & kWrap) {
    frame_origin_ = cycle_;
    frame_index_ = 0;
  } else {
    ++frame_index_;
  }
  frame_next_ = frame_origin_ + (five_step_ ? kFiveStep[frame_index_].at : kFourStep[frame_index_].at);
}

void Apu::clock_quarter() {
  pulse_[0].envelope.clock();
  pulse_[1].envelope.clock();
  noise_.envelope.clock();
  Triangle& t = triangle_;
  if (t.linear_reload) {
    t.linear = t.linear_period;
  } else if (t.linear > 0) {
    --t.linear;
  }
  if (!t.control) t.linear_reload = false;
}

void Apu::clock_half() {
  for (Length& l : length_) {
    if (l.value != 0 && !l.halt) --l.value;
  }
  pulse_[0].clock_sweep();
  pulse_[1].clock_sweep();
}

void Apu::settle_lengths(bool clocked_half, const std::array<std::uint8_t, 4>& before) {
  for (std::size_t i = 0; i < 4; ++i) {
    Length& l = length_[i];
    if (l.reload != 0) {
      if (!(clocked_half && before[i] != 0)) l.value = l.reload;
      l.reload = 0;
    }
    l.halt = l.halt_next;
  }
}

void Apu::dmc_clock() {
  catch_up();  // samples up to here hear the old level
  Dmc& d = dmc_;
  dmc_next_ = cycle_ + kDmcPeriods[d.rate_index];
  if (!d.silence) {
    if (d.shifter & 1) {
      if (d.level <= 125) d.level = static_cast<std::uint8_t>(d.level + 2);
    } else if (d.level >= 2) {
      d.level = static_cast<std::uint8_t>(d.level - 2);
    }
  }
  d.shifter >>= 1;
  if (--d.bits_left == 0) {
    // A new output cycle takes the buffered byte; emptying the buffer asks for the next.
    d.bits_left = 8;
    if (d.buffer_full) {
      d.silence = false;
      d.shifter = d.buffer;
      d.buffer_full = false;
      // The DMC decides on the next DMA from its state at the start of this cycle: when
      // this cycle's fetch took the sample's last byte, it still starts one, which finds
      // nothing to fetch and gives up after its halt cycle (the implicit DMA abort of
      // earlier RP2A03G; later ones fetch and play the byte again).
      if (d.bytes_left == 0 && last_byte_at_ == static_cast<std::uint16_t>(cycle_)) dmc_abort_ = true;
    } else {
      d.silence = true;
    }
  }
}

// ---- samples ----

// Samples due up to now, stepping the tone channels' timers between them. Between two
// catch-ups nothing but those timers changes, so this is all a sample needs.
void Apu::catch_up() {
  if (sample_next_ == kNever) {  // buffer full: nothing is listening, the timers may rest
    synced_ = cycle_;
    return;
  }
  while (sample_next_ <= cycle_) {
    advance(static_cast<std::uint32_t>(sample_next_ - synced_));
    samples_[sample_count_++] = mix();
    if (sample_count_ == kSampleCapacity) {
      sample_next_ = kNever;  // full: nothing piles up until the owner discards
      synced_ = cycle_;
      return;
    }
    // 1789773 / 48000 = 37 remainder 14013: step 37 or 38 cycles.
    std::uint64_t step = kCpuHz / kSampleRate;
    sample_fraction_ += kCpuHz % kSampleRate;
    if (sample_fraction_ >= kSampleRate) {
      sample_fraction_ -= kSampleRate;
      ++step;
    }
    sample_next_ += step;
  }
  advance(static_cast<std::uint32_t>(cycle_ - synced_));
}

void Apu::advance(std::uint32_t cycles) {
  synced_ += cycles;
  for (Pulse& p : pulse_) p.step = static_cast<std::uint8_t>((p.step + p.timer.advance(cycles)) & 7);
  Triangle& t = triangle_;
  const std::uint32_t t_steps = t.timer.advance(cycles);
  if (t.running) t.step = static_cast<std::uint8_t>((t.step + t_steps) & 31);
  Noise& z = noise_;
  std::uint32_t z_steps = z.timer.advance(cycles);
  if (z.level == 0) return;  // silent: the shift register's position is inaudible
  const int tap = z.short_mode ? 6 : 1;
  std::uint16_t shift = z.shift;
  for (; z_steps != 0; --z_steps) {
    const auto feedback = static_cast<std::uint16_t>((shift ^ (shift >> tap)) & 1);
    shift = static_cast<std::uint16_t>((shift >> 1) | (feedback << 14));
  }
  z.shift = shift;
}

// Which channels sound, recomputed whenever a register write or a frame clock may change it.
void Apu::refresh_levels() {
  for (int i = 0; i < 2; ++i) {
    Pulse& p = pulse_[i];
    p.level = (length_[static_cast<std::size_t>(i)].value != 0 && !p.muted()) ? p.envelope.output() : 0;
  }
  triangle_.running = length_[2].value != 0 && triangle_.linear != 0 && triangle_.period >= 2;
  noise_.level = length_[3].value != 0 ? noise_.envelope.output() : 0;
}

float Apu::mix() const {
  const int pulses = (pulse_[0].level & kDutyMask[pulse_[0].duty][pulse_[0].step]) +
                     (pulse_[1].level & kDutyMask[pulse_[1].duty][pulse_[1].step]);
  const int noise = noise_.level & -(~noise_.shift & 1);
  // Periods below 2 are ultrasonic: the triangle holds its step, as many players do.
  return kMix.pulse[pulses] + kMix.tnd[3 * kTriangleTable[triangle_.step] + 2 * noise + dmc_.level];
}

}  // namespace nes
