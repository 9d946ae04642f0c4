/*
 * Looks a call's name up in a fixed table and runs the matching drive command as a spawned task
 * that sends the reply. An unknown name is turned down before the call is moved, so the caller
 * still has it whole. Inside the task the table entry fetches the managed state it needs, then
 * decodes its arguments by key, then calls the body through CommandBodies; the first step that
 * fails supplies the answer and the body does not run. Failures travel as text in the result, and
 * exceptions are turned into the same form in one place.
 */
#include "dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include "tirva/common/try.hpp"

namespace tirva::app {
namespace {

// What a call's JSON value is, for an invalid-type message. Never the value itself: a
// password must not come back in an error text.
std::string_view json_kind(const common::Json& value) {
    switch (value.type()) {
        case common::Json::value_t::null:
            return "null";
        case common::Json::value_t::boolean:
            return "a boolean";
        case common::Json::value_t::number_integer:
        case common::Json::value_t::number_unsigned:
        case common::Json::value_t::number_float:
            return "a number";
        case common::Json::value_t::string:
            return "a string";
        case common::Json::value_t::array:
            return "an array";
        case common::Json::value_t::object:
            return "an object";
        default:
            return "an unsupported value";
    }
}

// For drive_choose_root called with {"path": 7} the page reads "invalid args `path` for command
// `drive_choose_root`: invalid type: a number, expected a string".
std::string invalid_type(const common::Json& value) {
    return fmt::format("invalid type: {}, expected a string", json_kind(value));
}

// Reads a command's arguments by key, with the command's failure texts.
class Arguments {
  public:
    // Arguments that are not an object act like an empty one: a required key is missing and an
    // optional one absent. Only a view and a pointer are kept, so the command's name and the JSON
    // must outlive this object.
    Arguments(std::string_view command, const common::Json& args)
        : command_(command), args_(args.is_object() ? &args : nullptr) {}

    // An explicit null is a wrong type here, not a missing key. An empty string passes, so a body
    // can receive one.
    [[nodiscard]] std::expected<std::string, std::string> required(std::string_view key) const {
        const common::Json* value = find(key);
        if (value == nullptr) return std::unexpected(invalid(key, missing_key(command_, key)));
        if (!value->is_string()) return std::unexpected(invalid(key, invalid_type(*value)));
        return value->get<std::string>();
    }

    // An absent key and an explicit null both give an empty optional; another value that is not a
    // string is refused, not ignored.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional(
        std::string_view key) const {
        const common::Json* value = find(key);
        if (value == nullptr || value->is_null()) return std::nullopt;
        if (!value->is_string()) return std::unexpected(invalid(key, invalid_type(*value)));
        return value->get<std::string>();
    }

  private:
    // Points into the call's JSON without copying. A null pointer means the key is absent; a key
    // that holds JSON null still gives a pointer to that value.
    const common::Json* find(std::string_view key) const {
        if (args_ == nullptr) return nullptr;
        const auto found = args_->find(key);
        return found == args_->end() ? nullptr : &*found;
    }
    std::string invalid(std::string_view key, std::string_view detail) const {
        return invalid_args(key, command_, detail);
    }

    std::string_view command_;
    const common::Json* args_;  // null when the arguments are not an object
};

// The managed state of type T, which the command names `field`.
template <typename T>
std::expected<std::shared_ptr<T>, std::string> managed(const AppPtr& app, std::string_view field,
                                                       std::string_view command) {
    auto value = app->states().get<T>();
    // Without a pending state, for instance, the answer is "state `pending` of command
    // `drive_cancel_browser_login` is not managed".
    if (!value) {
        return std::unexpected(
            fmt::format("state `{}` of command `{}` is not managed", field, command));
    }
    return value;
}

using Runner = shell::CallResult (*)(const CommandBodies& bodies, const AppPtr& app,
                                     const Arguments& args);

// `run` is a plain function pointer, so the table's lambdas cannot capture anything. That is why
// an entry that looks up a state repeats its command's name for the failure text; the two
// spellings have to be kept equal by hand.
struct DriveCommand {
    std::string_view name;
    Runner run;
};

constexpr auto kDriveState = "state";
constexpr auto kPendingState = "pending";

// The eleven commands: the managed state each receives, then its arguments in order.
constexpr std::array<DriveCommand, 11> kCommands{{
    {"drive_status",
     [](const CommandBodies& bodies, const AppPtr& app, const Arguments&) -> shell::CallResult {
         // The local shared pointer keeps the managed state alive until the body has returned.
         auto state = TIRVA_TRY(managed<DriveState>(app, kDriveState, "drive_status"));
         return bodies.status(*state);
     }},
    {"drive_pause",
     [](const CommandBodies& bodies, const AppPtr& app, const Arguments&) -> shell::CallResult {
         auto state = TIRVA_TRY(managed<DriveState>(app, kDriveState, "drive_pause"));
         return bodies.pause(*state);
     }},
    {"drive_resume",
     [](const CommandBodies& bodies, const AppPtr& app, const Arguments&) -> shell::CallResult {
         auto state = TIRVA_TRY(managed<DriveState>(app, kDriveState, "drive_resume"));
         return bodies.resume(*state);
     }},
    {"drive_sync_now",
     [](const CommandBodies& bodies, const AppPtr& app, const Arguments&) -> shell::CallResult {
         auto state = TIRVA_TRY(managed<DriveState>(app, kDriveState, "drive_sync_now"));
         return bodies.sync_now(*state);
     }},
    {"drive_choose_root",
     [](const CommandBodies& bodies, const AppPtr& app,
        const Arguments& args) -> shell::CallResult {
         // The state is looked up before the arguments, so when both are missing the answer names
         // the state.
         auto state = TIRVA_TRY(managed<DriveState>(app, kDriveState, "drive_choose_root"));
         auto path = TIRVA_TRY(args.required("path"));
         return bodies.choose_root(*state, std::move(path));
     }},
    {"drive_open_folder",
     [](const CommandBodies& bodies, const AppPtr& app, const Arguments&) -> shell::CallResult {
         return bodies.open_folder(app);
     }},
    {"drive_logout",
     [](const CommandBodies& bodies, const AppPtr& app, const Arguments&) -> shell::CallResult {
         auto state = TIRVA_TRY(managed<DriveState>(app, kDriveState, "drive_logout"));
         return bodies.logout(app, *state);
     }},
    {"drive_start",
     [](const CommandBodies& bodies, const AppPtr& app,
        const Arguments& args) -> shell::CallResult {
         auto state = TIRVA_TRY(managed<DriveState>(app, kDriveState, "drive_start"));
         auto base_url = TIRVA_TRY(args.required("baseUrl"));
         // Left out or null, the root stays empty, and drive_start falls back to the account's
         // recorded folder, then to a default one.
         auto root = TIRVA_TRY(args.optional("root"));
         return bodies.start(app, *state, std::move(base_url), std::move(root));
     }},
    {"drive_login",
     [](const CommandBodies& bodies, const AppPtr& app,
        const Arguments& args) -> shell::CallResult {
         auto state = TIRVA_TRY(managed<DriveState>(app, kDriveState, "drive_login"));
         auto base_url = TIRVA_TRY(args.required("baseUrl"));
         auto email = TIRVA_TRY(args.required("email"));
         auto password = TIRVA_TRY(args.required("password"));
         // Required here but optional in drive_begin_browser_login, whose body puts a default name
         // in place of an absent or blank one.
         auto device_name = TIRVA_TRY(args.required("deviceName"));
         return bodies.login(app, *state, std::move(base_url), std::move(email),
                             std::move(password), std::move(device_name));
     }},
    {"drive_begin_browser_login",
     [](const CommandBodies& bodies, const AppPtr& app,
        const Arguments& args) -> shell::CallResult {
         auto pending =
             TIRVA_TRY(managed<PendingAuthState>(app, kPendingState, "drive_begin_browser_login"));
         auto base_url = TIRVA_TRY(args.required("baseUrl"));
         auto device_name = TIRVA_TRY(args.optional("deviceName"));
         return bodies.begin_browser_login(app, *pending, std::move(base_url),
                                           std::move(device_name));
     }},
    {"drive_cancel_browser_login",
     [](const CommandBodies& bodies, const AppPtr& app, const Arguments&) -> shell::CallResult {
         auto pending =
             TIRVA_TRY(managed<PendingAuthState>(app, kPendingState, "drive_cancel_browser_login"));
         return bodies.cancel_browser_login(*pending);
     }},
}};

// The name must match exactly, case included. The result points into the static table, so a task
// that runs later can still use it.
const DriveCommand* find_command(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// Runs the body; an exception that escapes it becomes the call's failure.
[[nodiscard]] shell::CallResult run_guarded(const DriveCommand& command,
                                            const CommandBodies& bodies, const AppPtr& app,
                                            const common::Json& args) {
    // Covers the state lookup and the argument decoding as well as the body. An exception with the
    // text "disk full" in drive_start answers "command drive_start failed: disk full", so what()
    // reaches the page unchanged.
    try {
        return command.run(bodies, app, Arguments(command.name, args));
    } catch (const std::exception& fault) {
        return std::unexpected(fmt::format("command {} failed: {}", command.name, fault.what()));
    } catch (...) {
        return std::unexpected(fmt::format("command {} failed", command.name));
    }
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// The command comes first here but second in invalid_args; both are string views, so swapped
// arguments would still compile. Nested, the two give "invalid args `email` for command
// `drive_login`: command drive_login missing required key email".
std::string missing_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

bool is_drive_command(std::string_view name) { return find_command(name) != nullptr; }

bool dispatch_command(const AppPtr& app, shell::CommandCall& call) {
    // Built once, on the first call through this overload, and shared by the later ones; it is
    // const because several tasks may read it at once.
    static const auto default_bodies = std::make_shared<const CommandBodies>();
    return dispatch_command(app, call, default_bodies);
}

bool dispatch_command(const AppPtr& app, shell::CommandCall& call,
                      std::shared_ptr<const CommandBodies> bodies) {
    const DriveCommand* command = find_command(call.name);
    if (command == nullptr) return false;
    // The task can outlive this function, so it holds its own application pointer, bodies and
    // call; the caller's call is moved from after this. `mutable` keeps the captured call from
    // being const when its reply is sent.
    auto task = [command, app, bodies = std::move(bodies), call = std::move(call)]() mutable {
        call.reply.send(run_guarded(*command, *bodies, app, call.args));
    };
    try {
        app->spawn(std::string(command->name), std::move(task));
    } catch (const std::exception&) {
        // No task could be started: the call, dropped with the task, answers its failure.
    }
    // True means that the call was taken, not that the command succeeded; the outcome travels
    // through the reply alone.
    return true;
}

}  // namespace tirva::app
