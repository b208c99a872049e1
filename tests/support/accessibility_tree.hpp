#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/greeter_run.hpp"

// The accessibility tree of the real greeter, read through AT-SPI as a
// screen reader reads it (tests/support/accessibility_tree.py under Debian's
// python3-pyatspi). The greeter must run with
// GreeterRunOptions::accessibility_bus.
namespace orlune::testing {

struct AccessibleNode {
  // Index of the parent in AccessibilityTree::nodes(); -1 for the root.
  int parent = -1;
  // AT-SPI's role name: "push button", "text", "combo box", "label", ...
  std::string role;
  std::string name;
  std::string description;
  // AT-SPI's state names: "focused", "sensitive", "showing", ...
  std::vector<std::string> states;
  // Relation name ("labelled-by", "described-by", ...) to the indices of its
  // targets; -1 for a target outside the application.
  std::map<std::string, std::vector<int>> relations;
  std::map<std::string, std::string> attributes;
  // In window coordinates; absent for nodes that have no place.
  std::optional<Rect> extents;

  bool has_state(std::string_view state) const;
};

class AccessibilityTree {
 public:
  // Parses what accessibility_tree.py prints; throws std::runtime_error
  // when it is not such a tree.
  static AccessibilityTree from_json(std::string_view text);

  const std::vector<AccessibleNode>& nodes() const { return nodes_; }
  // The first node in document order with this role and name.
  const AccessibleNode* find(std::string_view role, std::string_view name) const;
  std::vector<const AccessibleNode*> with_role(std::string_view role) const;
  // The names of the nodes `node` points at with `relation`.
  std::vector<std::string> related_names(const AccessibleNode& node,
                                         std::string_view relation) const;
  // The innermost node with this role among `node` and its ancestors.
  const AccessibleNode* ancestor_with_role(const AccessibleNode& node, std::string_view role) const;
  // One line per node, indented by depth, for failure messages.
  std::string describe() const;

 private:
  std::vector<AccessibleNode> nodes_;
};

// Where a greeter's tree is found: the session bus it runs under and its X
// display; for a greeter someone else started, such as greetd's.
struct AccessibilityBus {
  std::string session_bus_address;
  std::string display;
};

// Reads the greeter's tree once. Throws std::runtime_error when the greeter
// does not appear on the accessibility bus or the tree cannot be read.
AccessibilityTree read_accessibility_tree(const AccessibilityBus& bus);
AccessibilityTree read_accessibility_tree(const GreeterRun& run);

// Reads the tree until `ready` holds for it and returns that tree; absent
// on the deadline. Changes reach AT-SPI asynchronously, so a test waits for
// the tree it expects rather than reading once.
std::optional<AccessibilityTree> wait_for_accessibility_tree(
    const AccessibilityBus& bus, const std::function<bool(const AccessibilityTree&)>& ready,
    std::chrono::milliseconds timeout = 30s);
std::optional<AccessibilityTree> wait_for_accessibility_tree(
    const GreeterRun& run, const std::function<bool(const AccessibilityTree&)>& ready,
    std::chrono::milliseconds timeout = 30s);

// Whether `name` is the name of a GObject type, as GTK gives a widget that
// has no accessible name of its own ("GtkDropDown", "gtkmm__GtkEntry").
bool is_type_name(std::string_view name);

}  // namespace orlune::testing
