#include "remix/report.hpp"

#include <nlohmann/json.hpp>

namespace remix {

std::string_view movement(const observe::Entity* player) {
  if (player == nullptr) return "uncertain";
  const observe::Directions& d = player->directions;
  const bool horizontal = d.contains("left") && d.contains("right");
  const bool vertical = d.contains("up") && d.contains("down");
  if (horizontal && vertical) return "two_axis";
  if (horizontal) return "horizontal_observed";
  if (vertical) return "vertical_observed";
  return "uncertain";
}

nlohmann::json inspect(const SceneState& state, const observe::Observer& observer,
                       const meaning::Meaning& meaning, const Remix& remix) {
  using nlohmann::json;
  const observe::Entity* player = observer.player();

  json entities = json::array();
  for (const observe::Entity& e : observer.entities) entities.push_back(e.to_json());
  json inputs = json::array();
  if (player != nullptr) {
    for (std::string_view input : player->directions) inputs.push_back(input);
  }

  return json{
      {"generation", state.generation},
      {"frame", state.frame},
      {"voxel", state.voxel},
      {"rule", state.rule},
      {"entities", std::move(entities)},
      {"player", player ? json(player->id) : json(nullptr)},
      {"probe", observer.probes},
      {"last_probe", observer.last_probe},
      {"probe_error", observer.probe_error ? json(*observer.probe_error) : json(nullptr)},
      {"logic",
       {
           {"movement", movement(player)},
           {"responsive_inputs", std::move(inputs)},
           {"contact_effect", observer.missing_after_overlap >= 2 ? "possible_despawn" : "unconfirmed"},
       }},
      {"semantics", meaning.report()},
      {"observations",
       {
           {"overlap_entries", observer.overlap_entries},
           {"missing_after_overlap", observer.missing_after_overlap},
       }},
      {"remix", remix.report(meaning)},
  };
}

}  // namespace remix
