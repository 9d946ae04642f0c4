// Readable test output for plan operations, move steps and plan errors.
#pragma once

#include <ostream>
#include <string>

#include "reconcile/move_order.hpp"
#include "tirva/sync/reconcile/plan_op.hpp"

namespace tirva::sync::reconcile {

// Quotes mark text that is present, so an empty string prints as "" and stays distinct from an
// absent one, which prints as a bare dash.
inline std::string describe(const std::optional<std::string>& text) {
    return text ? '"' + *text + '"' : "-";
}

inline std::string describe(const std::optional<ContentHash>& hash) {
    return describe(text_of(hash));
}

// A top-level item has no parent id and prints as a dash, while a parent b2 prints in quotes.
inline std::string describe(const std::optional<ItemId>& id) {
    return describe(id ? std::optional(id->str()) : std::nullopt);
}

// Keeps a move to the top level ("root") apart from an unchanged parent ("same"), which is what
// any remaining alternative prints as.
inline std::string describe(const ParentChange& parent) {
    if (std::holds_alternative<MovedToRoot>(parent)) return "root";
    if (const auto* under = std::get_if<MovedUnder>(&parent)) return "under " + under->parent;
    return "same";
}

// The visitor must accept every alternative of PlanOp, so a new operation without an overload here
// fails to compile.
inline std::string describe(const PlanOp& op) {
    struct Describe {
        std::string operator()(const CreateLocalFolder& o) {
            return "CreateLocalFolder(" + describe(o.parent) + ", " + o.id + ", " + o.name + ")";
        }
        std::string operator()(const CreateRemoteFolder& o) {
            return "CreateRemoteFolder(" + describe(o.parent) + ", " + o.id + ", " + o.name + ")";
        }
        std::string operator()(const Download& o) {
            return "Download(" + describe(o.hash) + ", " + std::to_string(o.size) + ", " + o.id +
                   ", " + o.path + ")";
        }
        // The explicit std::string is needed because the conditional yields a plain character
        // pointer, and two pointers cannot be added.
        std::string operator()(const Upload& o) {
            return std::string("Upload(") + (o.new_item ? "new" : "existing") + ", " +
                   describe(o.hash) + ", " + std::to_string(o.size) + ", " + o.id + ", " + o.path +
                   ")";
        }
        // A rename in place to c prints as MoveLocal(same, "c", b1, from a/b); a dash in second
        // place means the name is kept.
        std::string operator()(const MoveLocal& o) {
            return "MoveLocal(" + describe(o.to_parent) + ", " + describe(o.to_name) + ", " + o.id +
                   ", from " + o.from_path + ")";
        }
        std::string operator()(const MoveRemote& o) {
            return "MoveRemote(" + describe(o.to_parent) + ", " + describe(o.to_name) + ", " +
                   o.id + ")";
        }
        std::string operator()(const DeleteLocal& o) {
            return "DeleteLocal(" + o.id + ", " + o.path + ")";
        }
        std::string operator()(const DeleteRemote& o) { return "DeleteRemote(" + o.id + ")"; }
        std::string operator()(const RenameLocal& o) {
            return "RenameLocal(" + o.id + ", " + o.copy_id + ", " + o.path + ", " + o.new_name +
                   ")";
        }
    };
    return std::visit(Describe{}, op);
}

// GoogleTest picks PrintTo by the static type of the value, so each operation has its own
// overload; the call to describe converts the operation to a PlanOp first.
inline void PrintTo(const CreateLocalFolder& op, std::ostream* out) { *out << describe(op); }
inline void PrintTo(const CreateRemoteFolder& op, std::ostream* out) { *out << describe(op); }
inline void PrintTo(const Download& op, std::ostream* out) { *out << describe(op); }
inline void PrintTo(const Upload& op, std::ostream* out) { *out << describe(op); }
inline void PrintTo(const MoveLocal& op, std::ostream* out) { *out << describe(op); }
inline void PrintTo(const MoveRemote& op, std::ostream* out) { *out << describe(op); }
inline void PrintTo(const DeleteLocal& op, std::ostream* out) { *out << describe(op); }
inline void PrintTo(const DeleteRemote& op, std::ostream* out) { *out << describe(op); }
inline void PrintTo(const RenameLocal& op, std::ostream* out) { *out << describe(op); }

// The old name is streamed bare while the new one goes through describe, so a plain rename shows
// quotes only right of the arrow.
inline void PrintTo(const MoveStep& step, std::ostream* out) {
    *out << "MoveStep(" << step.id << ": " << describe(step.from_parent) << "/" << step.from_name
         << " -> " << describe(step.to_parent) << "/" << describe(step.to_name) << ")";
}
inline void PrintTo(const TempRename& rename, std::ostream* out) {
    *out << "TempRename(" << rename.id << " -> " << rename.temp_name << ")";
}

}  // namespace tirva::sync::reconcile

namespace tirva::sync {
// Argument-dependent lookup searches the namespace of the printed type and not those nested in it,
// so this overload stays outside reconcile.
inline void PrintTo(const PlanError& error, std::ostream* out) { *out << error.message(); }
}  // namespace tirva::sync
