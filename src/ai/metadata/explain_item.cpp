/*
 * Describes one item for an explanation by joining the candidate's facts with a sample of its
 * children, and turns the result into JSON. The sample starts with children from the scan's tree
 * and is topped up from one live disk listing, then sorted. Exclusions are tested on real paths
 * before a child's name is prepared for output. Both JSON forms come from one template, so they
 * carry the same fields.
 */
#include "ai/metadata/explain_item.h"

#include <algorithm>
#include <utility>

#include "ai/metadata/location.h"
#include "ai/metadata/record_json.h"
#include "api/json_writer.h"
#include "framework/json.h"
#include "fs/path.h"

namespace tessarine::ai {
namespace {

namespace path = fs::path;

// The candidate's node: its path's components below the root's, each matched
// to the first child of that name.
const api::TreeNode* find_node(const api::TreeNode& root, std::string_view p) {
  // The root node's name is used as its full path. When p is the root itself nothing remains below
  // it, and the root is returned.
  const auto below = path::strip_prefix(p, root.name);
  if (!below) return nullptr;
  const api::TreeNode* node = &root;
  for (std::string_view component : *below) {
    // The component gets the same conversion as other text here, so it can be compared with the
    // names in the tree.
    const std::string text = api::valid_utf8(component);
    const auto child = std::ranges::find(node->children, text, &api::TreeNode::name);
    if (child == node->children.end()) return nullptr;
    node = &*child;
  }
  return node;
}

bool has_name(const std::vector<ExplainChild>& sample, std::string_view name) {
  return std::ranges::find(sample, name, &ExplainChild::name) != sample.end();
}

// The entry a listing gives for one name.
ExplainChild listed_child(std::string name, const Result<fs::FolderEntry>& facts) {
  // An entry whose facts could not be read stays in the sample with kind "unknown", so its
  // presence is still told.
  if (!facts) return {std::move(name), std::nullopt, "unknown"};
  // Links are tested before folders, so an entry flagged as both is reported as a link.
  if (facts->is_symlink) return {std::move(name), facts->size, "symlink"};
  // The listing gives no total for a folder, so its size stays empty; folder totals come from the
  // snapshot only.
  if (facts->is_dir) return {std::move(name), std::nullopt, "folder"};
  return {std::move(name), facts->size, "file"};
}

// Written once for both JSON types, so a field added here appears in the text and in the value
// alike.
template <class Json>
Json explain_json(const ExplainItem& item) {
  Json out = Json::object();
  out["i"] = item.i;
  out["location"] = item.location;
  out["size"] = item.size;
  out["kind"] = item.kind;
  out["known_type"] = record_json::optional_value<Json>(item.known_type);
  out["can_move_to_trash"] = item.can_move_to_trash;
  out["environment"] = record_json::environment<Json>(item.environment);
  Json children = Json::array();
  for (const ExplainChild& c : item.children) {
    Json child = Json::object();
    child["name"] = c.name;
    // A missing size is written as null, which keeps it apart from an actual size of 0.
    child["size"] = c.size ? Json(*c.size) : Json(nullptr);
    child["kind"] = c.kind;
    children.push_back(std::move(child));
  }
  out["children"] = std::move(children);
  out["children_sample_incomplete"] = item.children_sample_incomplete;
  out["contents_unreadable"] = item.contents_unreadable;
  return out;
}

}  // namespace

AiResult<ExplainItem> describe_explain_item(const InsightItem& candidate, const api::TreeNode& root,
                                            std::string_view home, MountTable mounts,
                                            fs::Platform& platform, const Environment& environment,
                                            AiExclusions& exclusions) {
  const api::TreeNode* node = find_node(root, candidate.path);
  if (node == nullptr) return std::unexpected(kAiNotInScan);

  ExplainItem item;
  item.i = candidate.input.i;
  item.location = explain_location(candidate.path, home, mounts);
  item.size = candidate.input.size;
  item.kind = candidate.input.kind;
  item.known_type = candidate.rule;
  item.can_move_to_trash = candidate.can_mark;
  item.environment = environment;
  // The starting value comes from the scan; the steps below can only raise it to true.
  item.contents_unreadable = node->unreadable_count != 0;
  // A file has no children, so it returns before any disk access.
  if (node->is_file) return item;

  // From the snapshot: the first children, excluded ones using up a look.
  const std::size_t looks = std::min(node->children.size(), kExplainSnapshotChildren);
  for (std::size_t k = 0; k < looks; ++k) {
    const api::TreeNode& child = node->children[k];
    // The exclusion test needs the real path, so it comes before explain_child_name prepares the
    // name.
    const std::string full = api::valid_utf8(path::join(candidate.path, child.name));
    if (is_ai_excluded(exclusions, full)) continue;
    item.children.push_back({explain_child_name(candidate.path, child.name, home, mounts),
                             child.total_size, child.is_file ? "file" : "folder"});
  }

  // From the disk: one capped listing.
  Result<fs::CappedListing> listing =
      platform.list_folder_capped(candidate.path, kExplainListingCap);
  // A failed listing is not an error for the caller: the children already taken from the snapshot
  // are kept, and the two flags tell that the sample is partial.
  if (!listing) {
    item.contents_unreadable = true;
    item.children_sample_incomplete = true;
  } else {
    // Judged on the raw listing, before exclusions and repeated names are taken out.
    item.children_sample_incomplete =
        listing->more || listing->entries.size() > kExplainMaxChildren;
    for (const fs::CappedEntry& entry : listing->entries) {
      // The check is needed even for a short listing, because snapshot children have already taken
      // some of the places.
      if (item.children.size() == kExplainMaxChildren) {
        item.children_sample_incomplete = true;
        break;
      }
      const std::string name_text = api::valid_utf8(entry.name);
      if (is_ai_excluded(exclusions, path::join(candidate.path, name_text))) continue;
      std::string name = explain_child_name(candidate.path, name_text, home, mounts);
      // Compares the prepared names, so a child already taken from the snapshot is not added twice
      // and keeps its snapshot size.
      if (has_name(item.children, name)) continue;
      if (!entry.facts) item.contents_unreadable = true;
      item.children.push_back(listed_child(std::move(name), entry.facts));
    }
  }
  // Sorting makes the order independent of the tree and the disk; being stable, it leaves children
  // with equal names in the order they were added.
  std::ranges::stable_sort(item.children, {}, &ExplainChild::name);
  return item;
}

void write_explain_item(std::string& out, const ExplainItem& item) {
  record_json::append_text(out, explain_json<framework::Json>(item));
}

nlohmann::json explain_item_to_value(const ExplainItem& item) {
  return explain_json<nlohmann::json>(item);
}

}  // namespace tessarine::ai
