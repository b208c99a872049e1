/*
 * Runs a Python script that prints the greeter's accessibility tree as JSON, parses it into a flat
 * vector of nodes and answers queries on it. Nodes refer to each other by index into that vector,
 * and from_json checks those indices once so that the queries can follow them unchecked. Both ways
 * of naming a greeter, a bus or a GreeterRun, end in the same reader, which the waiting functions
 * call repeatedly until a caller's predicate holds.
 */
#include "support/accessibility_tree.hpp"

#include <glib-object.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"

namespace orlune::testing {

namespace {

// How long the script waits for the greeter to appear on the bus.
constexpr int kAppearTimeoutSeconds = 20;

// Every key is required: at() throws a JSON exception for a missing one, which from_json turns
// into its own error.
AccessibleNode node_from_json(const nlohmann::json& object) {
  AccessibleNode node;
  node.parent = object.at("parent").get<int>();
  node.role = object.at("role").get<std::string>();
  node.name = object.at("name").get<std::string>();
  node.description = object.at("description").get<std::string>();
  node.states = object.at("states").get<std::vector<std::string>>();
  node.relations = object.at("relations").get<std::map<std::string, std::vector<int>>>();
  node.attributes = object.at("attributes").get<std::map<std::string, std::string>>();
  // The key must be present, but any value other than a four-element array, such as null, leaves
  // the extents absent.
  if (const auto& box = object.at("extents"); box.is_array() && box.size() == 4) {
    node.extents = Rect{box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()};
  }
  return node;
}

}  // namespace

bool AccessibleNode::has_state(std::string_view state) const {
  return std::ranges::find(states, state) != states.end();
}

AccessibilityTree AccessibilityTree::from_json(std::string_view text) {
  AccessibilityTree tree;
  try {
    const nlohmann::json document = nlohmann::json::parse(text);
    for (const auto& object : document.at("nodes")) tree.nodes_.push_back(node_from_json(object));
  } catch (const nlohmann::json::exception& failure) {
    throw std::runtime_error(std::string("not an accessibility tree: ") + failure.what());
  }
  // Signed, so that the comparisons with -1 below are not made in an unsigned type.
  const int size = static_cast<int>(tree.nodes_.size());
  for (int index = 0; index < size; ++index) {
    const int parent = tree.nodes_[index].parent;
    // Node 0 can only have parent -1, and node 3 one from -1 to 2. Parents thus come before their
    // children and no cycle is possible, which ancestor_with_role needs to terminate and describe
    // needs to compute depths in one pass.
    if (parent >= index || parent < -1) {
      throw std::runtime_error("not an accessibility tree: a parent after its child");
    }
    for (const auto& [relation, targets] : tree.nodes_[index].relations) {
      for (int target : targets) {
        // Unlike a parent, a relation may point forward or back at any node, so only the bounds
        // are checked.
        if (target < -1 || target >= size) {
          throw std::runtime_error("not an accessibility tree: a relation out of the tree");
        }
      }
    }
  }
  return tree;
}

// The pointer leads into this tree's vector and dangles once the tree is gone, so keep the tree in
// a variable while using it. The same holds for with_role.
const AccessibleNode* AccessibilityTree::find(std::string_view role, std::string_view name) const {
  auto found = std::ranges::find_if(
      nodes_, [&](const AccessibleNode& node) { return node.role == role && node.name == name; });
  return found == nodes_.end() ? nullptr : &*found;
}

std::vector<const AccessibleNode*> AccessibilityTree::with_role(std::string_view role) const {
  std::vector<const AccessibleNode*> found;
  for (const AccessibleNode& node : nodes_) {
    if (node.role == role) found.push_back(&node);
  }
  return found;
}

// The node must come from this tree, since its targets are looked up here by index. A node without
// the relation gives an empty list.
std::vector<std::string> AccessibilityTree::related_names(const AccessibleNode& node,
                                                          std::string_view relation) const {
  std::vector<std::string> names;
  auto found = node.relations.find(std::string(relation));
  if (found == node.relations.end()) return names;
  for (int target : found->second) {
    names.push_back(target < 0 ? "(outside the application)" : nodes_[target].name);
  }
  return names;
}

const AccessibleNode* AccessibilityTree::ancestor_with_role(const AccessibleNode& node,
                                                            std::string_view role) const {
  // Starts at the node itself, then steps to ever smaller indices until a parent of -1 ends the
  // walk.
  for (const AccessibleNode* at = &node; at != nullptr;
       at = at->parent < 0 ? nullptr : &nodes_[at->parent]) {
    if (at->role == role) return at;
  }
  return nullptr;
}

std::string AccessibilityTree::describe() const {
  std::vector<int> depth(nodes_.size(), 0);
  std::string text;
  for (std::size_t index = 0; index < nodes_.size(); ++index) {
    const AccessibleNode& node = nodes_[index];
    // The parent's depth is already final because it has the smaller index. A child of a root gets
    // depth 1 and is indented by two spaces.
    if (node.parent >= 0) depth[index] = depth[node.parent] + 1;
    text += std::string(2 * depth[index], ' ') + node.role + " \"" + node.name + "\"";
    if (!node.description.empty()) text += " description=\"" + node.description + "\"";
    text += " [";
    // No space goes before the first state, which is recognised by the bracket just written:
    // "focused" and "showing" give [focused showing].
    for (const std::string& state : node.states) text += (text.back() == '[' ? "" : " ") + state;
    text += "]";
    for (const auto& [relation, targets] : node.relations) {
      text += " " + relation + "=";
      for (const std::string& name : related_names(node, relation)) text += "\"" + name + "\"";
    }
    text += "\n";
  }
  return text;
}

namespace {

AccessibilityBus accessibility_bus_of(const GreeterRun& run) {
  AccessibilityBus bus{run.greeter_environment("DBUS_SESSION_BUS_ADDRESS"),
                       run.x_server().display()};
  if (bus.session_bus_address.empty()) {
    throw std::runtime_error("the greeter has no session bus: run it with accessibility_bus");
  }
  return bus;
}

}  // namespace

AccessibilityTree read_accessibility_tree(const AccessibilityBus& bus) {
  ProcessOptions options;
  options.environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus.session_bus_address,
                         "DISPLAY=" + bus.display, "NO_AT_BRIDGE", "GTK_A11Y",
                         // Debian's Python, whatever a Python of its own on
                         // the PATH would make of it.
                         "PYTHONPATH", "PYTHONHOME"};
  // The script gets 20 seconds of its own for the greeter to appear, so the process limit is 60:
  // the script can give up by itself first, and 40 seconds remain for the rest.
  options.timeout = std::chrono::seconds(kAppearTimeoutSeconds + 40);
  const ProcessResult result =
      run_process({"/usr/bin/python3", ORLUNE_SOURCE_DIR "/tests/support/accessibility_tree.py",
                   "orlune-greeter", std::to_string(kAppearTimeoutSeconds)},
                  options);
  if (result.exit_status != 0) {
    throw std::runtime_error("reading the accessibility tree failed: " + result.standard_error);
  }
  return AccessibilityTree::from_json(result.standard_output);
}

AccessibilityTree read_accessibility_tree(const GreeterRun& run) {
  return read_accessibility_tree(accessibility_bus_of(run));
}

std::optional<AccessibilityTree> wait_for_accessibility_tree(
    const AccessibilityBus& bus, const std::function<bool(const AccessibilityTree&)>& ready,
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is tested only after a read, so even a zero timeout reads once, and a slow read
  // can overrun the timeout. If that last read fails its error is rethrown; a tree that is merely
  // not ready gives nullopt.
  for (;;) {
    std::optional<AccessibilityTree> tree;
    try {
      tree = read_accessibility_tree(bus);
    } catch (const std::runtime_error&) {
      // A tree that changed while it was read: read it again.
      if (std::chrono::steady_clock::now() >= deadline) throw;
    }
    if (tree && ready(*tree)) return tree;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::optional<AccessibilityTree> wait_for_accessibility_tree(
    const GreeterRun& run, const std::function<bool(const AccessibilityTree&)>& ready,
    std::chrono::milliseconds timeout) {
  // The bus is looked up before the loop, so a missing session bus throws at once instead of being
  // retried until the deadline.
  return wait_for_accessibility_tree(accessibility_bus_of(run), ready, timeout);
}

bool is_type_name(std::string_view name) {
  // GTK names an unnamed widget after its class: GTK's own, or the class
  // gtkmm derives from it.
  static const std::regex type_name("(gtkmm__)?(Gtk|Gdk|Gsk|G)[A-Z][a-z][A-Za-z0-9]*");
  const std::string text(name);
  // The pattern must match the whole name: "gtkmm__GtkEntry" passes, "GIF" does not, as a
  // lowercase letter must follow the second capital. The GObject lookup adds other types, but
  // knows only those registered in this process.
  return std::regex_match(text, type_name) || g_type_from_name(text.c_str()) != 0;
}

}  // namespace orlune::testing
