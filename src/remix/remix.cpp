#include "remix/remix.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace remix {

namespace {

base::Result<Remix> refuse(std::string_view message) {
  return std::unexpected(std::string(message));
}

bool has_entity(const observe::Observer& observer, std::uint64_t id) {
  return std::ranges::any_of(observer.entities, [id](const observe::Entity& e) { return e.id == id; });
}

bool any_match(const Patch& patch, const observe::Observer& observer, const meaning::Meaning& meaning) {
  return std::ranges::any_of(observer.entities,
                             [&](const observe::Entity& e) { return Remix::matches(patch, e, meaning); });
}

bool valid_motif(const std::vector<std::string>& rows) {
  return std::ranges::all_of(rows, [](const std::string& row) {
    return row.size() == 8 && std::ranges::all_of(row, [](char c) { return c >= '0' && c <= '3'; });
  });
}

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::ranges::find(ids, id) != ids.end();
}

// Strictly overlapping boxes: sharing an edge is not a touch.
bool overlap(const observe::Entity& o, const observe::Entity& p) {
  return o.x < p.x + p.w && p.x < o.x + o.w && o.y < p.y + p.h && p.y < o.y + o.h;
}

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

bool Remix::matches(const Patch& patch, const observe::Entity& entity, const meaning::Meaning& meaning) {
  switch (patch.target) {
    case Target::Player:
      return entity.role == observe::kRolePlayer;
    case Target::Objects:
      return entity.role == observe::kRoleObject;
    case Target::Enemies: {
      const meaning::Sighting* seen = meaning.sighting(entity.id);
      return seen != nullptr && seen->enemy;
    }
    case Target::Boss:
      return meaning.boss && *meaning.boss == entity.id;
    case Target::Entity:
      return patch.entity && *patch.entity == entity.id;
  }
  return false;
}

base::Result<Remix> Remix::create(const Patch& patch, const observe::Observer& observer,
                            const meaning::Meaning& meaning) {
  if (patch.goal == Goal::Score) {
    if (!meaning.score.learned || !patch.points || *patch.points == 0) {
      return refuse("Score requires a learned counter and a positive points target");
    }
  } else if (patch.points) {
    return refuse("points is only used by score");
  }
  if ((patch.goal == Goal::Flawless || patch.assist_hp) && !meaning.health.learned) {
    return refuse("Health is still unknown");
  }
  if (patch.assist_hp && (*patch.assist_hp < 1 || *patch.assist_hp > kMaxAssistHp)) {
    return refuse("assist_hp must be 1 to 128");
  }
  if (patch.goal == Goal::Victory && !(meaning.boss && has_entity(observer, *meaning.boss))) {
    return refuse("No supported boss encounter yet");
  }
  if ((patch.target == Target::Enemies || patch.target == Target::Boss) &&
      !any_match(patch, observer, meaning)) {
    return refuse("No matching enemy or boss evidence");
  }
  if (patch.motif && !valid_motif(*patch.motif)) return refuse("Expected eight rows of eight digits (0-3)");
  if (patch.reverse_frames > kMaxReverseFrames) return refuse("Contact reversal limit is 600 frames");
  if (patch.art > 3 || patch.rule > 7 ||
      (patch.seconds && (*patch.seconds < 1 || *patch.seconds > kMaxSeconds))) {
    return refuse("Invalid art, input rule or time limit");
  }
  if (patch.target == Target::Entity) {
    if (!patch.entity || !has_entity(observer, *patch.entity))
      return refuse("Unknown entity. Inspect the current frame");
  } else if (patch.entity) {
    return refuse("Use target=entity when providing an entity id");
  }

  Remix remix{.patch = patch};
  for (const observe::Entity& e : observer.entities) {
    if (e.role != observe::kRoleObject) continue;
    if (patch.target != Target::Player && !matches(patch, e, meaning)) continue;
    remix.objects.push_back(e.id);
  }
  if ((patch.goal == Goal::Collect || patch.goal == Goal::Avoid || patch.reverse_frames > 0) &&
      (observer.player() == nullptr || remix.objects.empty())) {
    return refuse("Goal requires a detected player and at least one object");
  }
  if (patch.paints() && !any_match(patch, observer, meaning)) {
    return refuse("No matching sprite. Move or run live.probe first");
  }
  remix.hits.reserve(remix.objects.size());  // so that ticks never allocate
  return remix;
}

std::uint32_t Remix::limit() const {
  return patch.seconds ? std::uint32_t{*patch.seconds} * kFramesPerSecond : kDefaultLimitFrames;
}

bool Remix::assist_active(const meaning::Meaning& meaning) const {
  return meaning.health.learned && patch.assist_hp && meaning.health.value >= 1 &&
         meaning.health.value <= *patch.assist_hp;
}

void Remix::tick(const observe::Observer& observer, const meaning::Meaning& meaning, bool input_held) {
  if (reverse_left > 0) --reverse_left;
  if (result) return;
  if (std::ranges::any_of(observer.entered, [this](std::uint64_t id) { return contains(objects, id); })) {
    reverse_left = patch.reverse_frames;
  }
  if (patch.goal == Goal::Off) return;
  // The challenge starts with the player's first input.
  if (elapsed_frames == 0 && !input_held) return;
  ++elapsed_frames;
  const bool over = elapsed_frames >= limit();

  switch (patch.goal) {
    case Goal::Score:
    case Goal::Flawless:
    case Goal::Victory:
      points_gained += meaning.score_gain_now;
      if (meaning.outcome == meaning::kLikelyLoss) {
        result = std::string(kLost);
      } else if (patch.goal == Goal::Score) {
        if (points_gained >= patch.points.value_or(0)) {
          result = std::string(kClear);
        } else if (!meaning.score.learned) {
          result = std::string(kTrackingLost);
        } else if (over) {
          result = std::string(kTimeout);
        }
      } else if (patch.goal == Goal::Flawless) {
        if (meaning.damage_now) {
          result = std::string(kHit);
        } else if (!meaning.health.learned) {
          result = std::string(kTrackingLost);
        } else if (over) {
          result = std::string(kClear);
        }
      } else if (meaning.outcome == meaning::kLikelyWin) {
        result = std::string(kClear);
      } else if (over) {
        result = std::string(kTimeout);
      }
      return;
    case Goal::Collect:
    case Goal::Avoid:
      if (const observe::Entity* player = observer.player()) {
        for (const observe::Entity& e : observer.entities) {
          if (&e == player || !contains(objects, e.id) || contains(hits, e.id)) continue;
          if (overlap(e, *player)) hits.push_back(e.id);
        }
      }
      if (patch.goal == Goal::Collect) {
        if (hits.size() == objects.size()) {
          result = std::string(kClear);
        } else if (over) {
          result = std::string(kTimeout);
        }
      } else if (!hits.empty()) {
        result = std::string(kHit);
      } else if (over) {
        result = std::string(kClear);
      }
      return;
    case Goal::Off:
      return;
  }
}

std::string Remix::hud() const {
  char buffer[160];
  return std::string(hud(buffer));
}

std::string_view Remix::hud(std::span<char> out) const {
  std::string_view label;
  switch (patch.goal) {
    case Goal::Collect:
      label = "COLLECT";
      break;
    case Goal::Avoid:
      label = "AVOID";
      break;
    case Goal::Score:
      break;  // "GAIN {}/{}", written with its numbers below
    case Goal::Flawless:
      label = "NO DAMAGE";
      break;
    case Goal::Victory:
      label = "DEFEAT BOSS";
      break;
    case Goal::Off:
      break;
  }
  const bool touching_goal = patch.goal == Goal::Collect || patch.goal == Goal::Avoid;
  std::string_view status;
  if (result) {
    status = *result;
  } else if (touching_goal && reverse_left > 0) {
    status = "REVERSED";
  } else if (elapsed_frames == 0) {
    status = "Move to start";
  }
  const std::int64_t left = std::int64_t{limit()} - std::int64_t{elapsed_frames};
  const double seconds = static_cast<double>(std::max<std::int64_t>(left, 0)) / 60.0;
  fmt::format_to_n_result<char*> written{};
  if (touching_goal) {
    written = fmt::format_to_n(out.data(), out.size(), "{}   {}/{}   {:.1f}s   {}", label, hits.size(),
                               objects.size(), seconds, status);
  } else if (patch.goal == Goal::Score) {
    written = fmt::format_to_n(out.data(), out.size(), "GAIN {}/{}   {:.1f}s   {}", points_gained,
                               patch.points.value_or(0), seconds, status);
  } else {
    written = fmt::format_to_n(out.data(), out.size(), "{}   {:.1f}s   {}", label, seconds, status);
  }
  return {out.data(), std::min(written.size, out.size())};
}

nlohmann::json Remix::report(const meaning::Meaning& meaning) const {
  return nlohmann::json{
      {"points", or_null(patch.points)},
      {"assist_hp", or_null(patch.assist_hp)},
      {"points_gained", points_gained},
      {"assist_active", assist_active(meaning)},
      {"art", patch.art},
      {"target", name(patch.target)},
      {"entity", or_null(patch.entity)},
      {"goal", name(patch.goal)},
      {"objects", objects},
      {"hits", hits},
      {"elapsed_frames", elapsed_frames},
      {"reverse_left", reverse_left},
      {"custom_motif", patch.motif.has_value()},
      {"result", or_null(result)},
  };
}

}  // namespace remix
