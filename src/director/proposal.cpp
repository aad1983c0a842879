#include "director/proposal.hpp"

#include <fmt/format.h>

#include "lib/machine.hpp"
#include "lib/pattern.hpp"
#include "lib/rules.hpp"
#include "remix/remix.hpp"

namespace director {
namespace {

std::string_view target_name(remix::Target target) {
  switch (target) {
    case remix::Target::Player:
      return "Player";
    case remix::Target::Objects:
      return "Objects";
    case remix::Target::Enemies:
      return "Enemies";
    case remix::Target::Boss:
      return "Boss";
    case remix::Target::Entity:
      return "Entity";
  }
  return "";
}

std::string_view goal_name(remix::Goal goal) {
  switch (goal) {
    case remix::Goal::Off:
      return "Off";
    case remix::Goal::Collect:
      return "Collect";
    case remix::Goal::Avoid:
      return "Avoid";
    case remix::Goal::Score:
      return "Score";
    case remix::Goal::Flawless:
      return "Flawless";
    case remix::Goal::Victory:
      return "Victory";
  }
  return "";
}

constexpr std::uint16_t kDefaultSeconds = 20;

}  // namespace

std::string Proposal::summary() const {
  if (kind == Kind::Reset || !patch) return "Restore original graphics and rules";
  const remix::Patch& p = *patch;
  std::string out =
      fmt::format("{} / {} {} / {} / {} / {}s / {}", p.voxel ? "3D" : "2D", target_name(p.target),
                  p.entity ? fmt::to_string(*p.entity) : std::string(),
                  p.motif ? std::string_view("Custom sprite") : lib::art_name(p.art), goal_name(p.goal),
                  p.seconds.value_or(kDefaultSeconds), lib::rule_name(p.rule));
  if (p.points) out += fmt::format(" +{} pts", *p.points);
  if (p.assist_hp) out += fmt::format(" slow HP {}", *p.assist_hp);
  if (p.reverse_frames > 0) out += fmt::format(" flip {}f", p.reverse_frames);
  return out;
}

std::optional<Icon> Proposal::icon() const {
  if (kind == Kind::Reset || !patch) return std::nullopt;
  Icon icon;
  if (patch->motif) {
    for (std::size_t r = 0; r < icon.size() && r < patch->motif->size(); ++r) icon[r] = (*patch->motif)[r];
    return icon;
  }
  if (patch->art < lib::kArtSpark || patch->art > lib::kLastArt) return std::nullopt;
  const lib::Motif& rows = lib::motif(patch->art);
  for (std::size_t r = 0; r < icon.size(); ++r) icon[r] = std::string(rows[r]);
  return icon;
}

base::Status Proposal::validate(const lib::Machine& machine) const {
  if (generation != machine.generation()) return std::unexpected(std::string("Scene changed"));
  if (kind == Kind::Reset || !patch) return {};
  auto built = remix::Remix::create(*patch, machine.observer(), machine.meaning());
  if (!built) return std::unexpected(std::move(built.error()));
  return {};
}

}  // namespace director
