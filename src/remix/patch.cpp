#include "remix/patch.hpp"

#include "base/record.hpp"

namespace remix {

std::string_view name(Target target) {
  return kTargetNames[static_cast<std::size_t>(target)];
}
std::string_view name(Goal goal) {
  return kGoalNames[static_cast<std::size_t>(goal)];
}

base::Result<Patch> read_patch(const base::Node& node, std::string name) {
  base::RecordReader r(node, std::move(name));
  Patch p;
  // Declaration order is the array form's order.
  r.read_choice("target", p.target, kTargetNames);
  r.read_optional("entity", p.entity);
  r.read("art", p.art);
  r.read_optional("motif", p.motif, kMotifRows);
  r.read("reverse_frames", p.reverse_frames);
  r.read_choice("goal", p.goal, kGoalNames);
  r.read_optional("points", p.points);
  r.read_optional("assist_hp", p.assist_hp);
  r.read_optional("seconds", p.seconds);
  r.read("rule", p.rule);
  r.read("voxel", p.voxel);
  return r.finish(std::move(p));
}

base::Result<Patch> read_patch(const base::Node& node) {
  return read_patch(node, "");
}

base::Result<Patch> read_patch(std::string_view text) {
  return base::read_record_text(text, [](const base::Node& node) { return read_patch(node); });
}

base::Result<Patch> read_patch_json(const nlohmann::json& value) {
  return read_patch(base::Node(value));
}

namespace {

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json to_json(const Patch& patch) {
  return nlohmann::json{
      {"art", patch.art},
      {"assist_hp", or_null(patch.assist_hp)},
      {"entity", or_null(patch.entity)},
      {"goal", name(patch.goal)},
      {"motif", or_null(patch.motif)},
      {"points", or_null(patch.points)},
      {"reverse_frames", patch.reverse_frames},
      {"rule", patch.rule},
      {"seconds", or_null(patch.seconds)},
      {"target", name(patch.target)},
      {"voxel", patch.voxel},
  };
}

}  // namespace remix
