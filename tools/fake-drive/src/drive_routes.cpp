#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "http_util.hpp"
#include "json_records.hpp"
#include "routes.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/url.hpp"

namespace tirva::fakedrive {
namespace {

using httplib::ContentReader;
using httplib::Request;
using httplib::Response;
using Handler = std::function<void(const Request&, Response&, const FaultEffects&)>;
using OperationOf = std::function<std::string(const Request&)>;

// Set by the sign-in route and read back by `session_cookie` for the device token route, so both
// must use this one name.
constexpr const char* kSessionCookie = "tirva_session";
// On uploads this carries the hash the client claims; on downloads it carries the stored one,
// which a planned fault may drop or falsify.
constexpr const char* kHashHeader = "X-Zavik-Content-Hash";
// Upper bound of a download's buffer: 262144 bytes.
constexpr std::size_t kReadBlock = 1 << 18;

// The match is case-sensitive and wants exactly one space: "Bearer abc" gives "abc", while "bearer
// abc" gives nothing.
std::optional<std::string> bearer_token(const Request& req) {
    std::string value = req.get_header_value("Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    // A prefix with nothing after it counts as no token, so callers never get an empty one.
    if (!value.starts_with(kPrefix) || value.size() == kPrefix.size()) return std::nullopt;
    return value.substr(kPrefix.size());
}

// Walks the Cookie header pair by pair and gives the value of the first session cookie. From "a=1;
// tirva_session=xyz" it skips "a=1" and returns "xyz". A cookie with an empty value gives an empty
// string, not nullopt.
std::optional<std::string> session_cookie(const Request& req) {
    std::string cookies = req.get_header_value("Cookie");
    // With the "=" included, a longer name such as "tirva_session2" does not match.
    std::string wanted = std::string(kSessionCookie) + "=";
    std::size_t start = 0;
    while (start < cookies.size()) {
        std::size_t end = cookies.find(';', start);
        // The last pair has no semicolon after it; ending it at the header's end also makes the
        // next `start` end the loop.
        if (end == std::string::npos) end = cookies.size();
        std::string pair = cookies.substr(start, end - start);
        // Pairs are separated by "; ", so every pair after the first begins with a space that
        // would defeat the prefix test. A blank pair is erased completely, because `npos` as the
        // count means everything.
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.starts_with(wanted)) return pair.substr(wanted.size());
        start = end + 1;
    }
    return std::nullopt;
}

// The ETag as the client sends it back: one pair of double quotes removed.
std::string unquoted(std::string value) {
    // The size test keeps a lone quote from counting as both the opening and the closing one. A
    // weak tag such as W/"x" begins with W and passes unchanged.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// Closes the connection after half of a body that is already in the answer.
void cut_string_body(Response& res) {
    // The provider runs after the handler has returned, so the text needs an owner that lives as
    // long as the provider; the shared pointer also lets `std::function` copy the lambda cheaply.
    auto body = std::make_shared<std::string>(std::move(res.body));
    std::string type = res.get_header_value("Content-Type");
    // A moved-from string has unspecified content, so it is emptied explicitly before the provider
    // takes over as the source of the body.
    res.body.clear();
    // The full size is announced but only half is written: of 101 bytes the client gets 50 and
    // then sees the connection end early.
    res.set_content_provider(
        body->size(), type,
        [body, sent = false](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
            // httplib calls again while the announced length is not reached. The first call writes
            // the half; the second returns false, which makes httplib give up the connection.
            if (sent) return false;
            sent = true;
            sink.write(body->data(), body->size() / 2);
            return true;
        });
}

// The one range of a Range header, fitted to a file of `size` bytes. httplib would slice
// by the raw numbers, so the range is normalised in place first; several ranges are not
// served (the whole content goes out with 200). False when the range cannot be satisfied.
bool fit_range(const Request& req, std::uint64_t size) {
    auto& ranges = const_cast<httplib::Ranges&>(req.ranges);
    // With the list emptied, the next line accepts the request as one without a range.
    if (ranges.size() > 1) ranges.clear();
    if (ranges.empty()) return true;
    // These are copies; the request changes only once the range has been accepted, so a refused
    // range is left in its raw form for `download` to clear.
    auto [first, last] = ranges.front();
    auto length = static_cast<ssize_t>(size);
    // httplib stores "bytes=-200" as first = -1 and last = 200, so a negative `first` marks a
    // suffix and `last` is then a count, not a position.
    if (first < 0) {  // the last `last` bytes
        if (last <= 0 || length == 0) return false;
        // For 1000 bytes, a suffix of 200 becomes 800 to 999. A suffix of 5000 is longer than the
        // file and becomes 0 to 999.
        first = std::max<ssize_t>(0, length - last);
        last = length - 1;
    } else {
        // An open end such as "500-" arrives as last = -1 and must not be taken for a reversed
        // range. An empty file fails here for each `first`, since 0 >= 0.
        if (first >= length || (last >= 0 && last < first)) return false;
        // Both ends are inclusive, so the last byte is length - 1: "900-5000" on 1000 bytes
        // becomes 900 to 999.
        if (last < 0 || last >= length) last = length - 1;
    }
    ranges.front() = {first, last};
    return true;
}

// Every handler goes through `wrap`, which keeps the route table alive with the server.
class DriveRoutes : public std::enable_shared_from_this<DriveRoutes> {
  public:
    // Only references are kept, so the server, the model and the fault plan must outlive the
    // registered handlers. `tls` affects nothing but the Secure attribute of the session cookie.
    DriveRoutes(httplib::Server& server, DriveModel& drive, FaultPlan& faults, bool tls)
        : server_(server), drive_(drive), faults_(faults), tls_(tls) {}

    // Needs an object already owned by a `shared_ptr`: the wrappers call `shared_from_this`, which
    // throws otherwise.
    void add_all() {
        add_drive_api();
        add_uploads();
        add_sign_in();
    }

  private:
    // For routes whose operation name does not depend on the request. The closure holds its own
    // copy of the name; the PATCH route passes a function that looks at the body instead.
    static OperationOf named(std::string operation) {
        return [operation](const Request&) { return operation; };
    }

    // Wraps a handler with request counting, faults and (for the drive's API) the token check.
    httplib::Server::Handler wrap(OperationOf operation_of, bool needs_token, Handler handler) {
        // `self` is there only to hold a share of the object. The caller of `add_all` drops its
        // pointer after registration, and without this share `this` would dangle at the first
        // request.
        return [this, self = shared_from_this(), operation_of, needs_token, handler](
                   const Request& req, Response& res) {
            // Made anew for each request, filled in by `admitted`, then read by the handler and by
            // `apply_effects`.
            FaultEffects effects;
            // A refusal is already written into `res` at this point and goes out without the
            // planned changes.
            if (!admitted(operation_of, needs_token, req, res, effects)) return;
            handler(req, res, effects);
            // Must follow the handler, because it edits the headers and the body that the handler
            // has set.
            apply_effects(res, effects);
        };
    }

    // The same for a handler that reads the request's body itself, as it arrives; the body is
    // not read when the request is refused first.
    using ReadingHandler = std::function<void(const Request&, Response&, const ContentReader&)>;
    // These routes always need a token. Their handlers do not receive the fault effects, so faults
    // act on them only before the handler runs or on the finished answer.
    httplib::Server::HandlerWithContentReader wrap_reading(OperationOf operation_of,
                                                           ReadingHandler handler) {
        return [this, self = shared_from_this(), operation_of, handler](
                   const Request& req, Response& res, const ContentReader& content) {
            // Tells afterwards whether a handler touched the body. It may not have: a refusal or a
            // missing header ends the request before any read.
            bool read = false;
            // A ContentReader has a plain and a multipart form, and both are wrapped so that
            // either kind of read is noticed. The captures by reference hold because `tracked` is
            // used only during this call.
            const ContentReader tracked(
                [&](httplib::ContentReceiver receiver) {
                    // Set before reading starts, so a read that fails halfway is not followed by a
                    // second attempt to drain the body.
                    read = true;
                    return content(std::move(receiver));
                },
                [&](httplib::MultipartContentHeader header, httplib::ContentReceiver receiver) {
                    read = true;
                    return content(std::move(header), std::move(receiver));
                });
            FaultEffects effects;
            // The handler gets `tracked` rather than `content`; reading through the original would
            // leave `read` false and start a second read below.
            if (admitted(operation_of, true, req, res, effects)) {
                handler(req, res, tracked);
                apply_effects(res, effects);
            }
            // A body left unread would be taken for the next request on the connection.
            if (!read) content([](const char*, std::size_t) { return true; });
        };
    }

    // Counts the request and answers in the handler's place for a planned failure or a
    // missing token.
    bool admitted(const OperationOf& operation_of, bool needs_token, const Request& req,
                  Response& res, FaultEffects& effects) {
        // Runs before the token check, so a request with a bad token still counts towards the
        // plan, and a planned failure wins over a 401.
        effects = faults_.on_request(operation_of(req));
        if (effects.status) {
            // Tells a throttled client to wait one second before it tries again.
            if (effects.status->status == 429) res.set_header("Retry-After", "1");
            send_refusal(res, Refusal{effects.status->status, effects.status->body});
            return false;
        }
        // The sign-in routes pass false, since a client calls them to obtain its token in the
        // first place.
        if (needs_token) {
            auto token = bearer_token(req);
            if (!token || !drive_.token_valid(*token)) {
                send_refusal(res, Refusal{401, "missing or invalid token"});
                return false;
            }
        }
        return true;
    }

    // The planned changes to an answer.
    static void apply_effects(Response& res, const FaultEffects& effects) {
        // Omission comes before falsification: once the hash header is gone, the `has_header` test
        // below fails, so a plan asking for both sends no hash. That test also keeps a false hash
        // off answers that never had one.
        if (effects.omit_etag) res.headers.erase("ETag");
        if (effects.omit_hash) res.headers.erase(kHashHeader);
        if (effects.wrong_hash && res.has_header(kHashHeader)) {
            // Hashing the hash text gives a value of the right form, 64 hex digits, that does not
            // describe the content.
            std::string wrong = common::sha256_hex(res.get_header_value(kHashHeader));
            // `set_header` adds to a multimap, so without this erase the answer would carry both
            // the right and the wrong hash.
            res.headers.erase(kHashHeader);
            res.set_header(kHashHeader, wrong);
        }
        // A streamed download has an empty `body` and is skipped here; `send_content` halves its
        // own limit instead.
        if (effects.cut_body && !res.body.empty()) cut_string_body(res);
    }

    // Files the request's body in the blob store as it arrives, hashing it once on the way.
    [[nodiscard]] Result<StoredContent> receive_content(const ContentReader& content) const {
        // Nothing is filed under its hash until `commit`, so each early return below leaves before
        // that step.
        auto writer = drive_.blobs().begin();
        if (!writer) return std::unexpected(Refusal{500, writer.error()});
        // `content` reports only true or false, so the reason for a failed append is kept here to
        // tell a storage failure from an interrupted request.
        std::optional<std::string> failure;
        const bool read = content([&](const char* data, std::size_t length) {
            auto written = writer->append(std::string_view(data, length));
            if (!written) failure = written.error();
            // Returning false stops the reading at the first block that cannot be stored.
            return written.has_value();
        });
        // Tested before `read`, because a failed append makes `content` return false as well; the
        // other order would answer a disk error with 400 instead of 500.
        if (failure) return std::unexpected(Refusal{500, *failure});
        if (!read) return std::unexpected(Refusal{400, "request body incomplete"});
        const auto size = writer->size();
        // This hash comes from the bytes that arrived, not from the client's header. Callers hand
        // both to the model.
        auto hash = writer->commit();
        if (!hash) return std::unexpected(Refusal{500, hash.error()});
        return StoredContent{std::move(*hash), size};
    }

    // Common end of the handlers: an error becomes a refusal, and only a success reaches `send`.
    // `send` runs before this returns, which is why handlers may let it capture their locals by
    // reference.
    template <typename T, typename Send>
    static void answer(Response& res, const Result<T>& result, Send send) {
        if (!result) {
            // `if constexpr` drops the branch that does not fit T, so a void result needs a `send`
            // without parameters and any other result needs one that takes the value.
            send_refusal(res, result.error());
        } else if constexpr (std::is_void_v<T>) {
            send();
        } else {
            send(*result);
        }
    }

    // Every route here requires a token. In the patterns, `[^/]+` keeps an id within one path
    // segment, so ".../nodes/x/content" does not also match the plain node routes.
    void add_drive_api() {
        server_.Get(
            "/api/drive/sync/snapshot",
            wrap(named("get_snapshot"), true,
                 [this](const Request& req, Response& res, const FaultEffects&) {
                     // The page token is optional: when absent, the model gets the empty value and
                     // no refusal is made here.
                     answer(res, drive_.snapshot(Query(req).get("pageToken")),
                            [&](const SnapshotPage& page) { send_json(res, snapshot_json(page)); });
                 }));
        server_.Get(
            "/api/drive/sync/changes",
            wrap(named("get_changes"), true,
                 [this](const Request& req, Response& res, const FaultEffects&) {
                     Query query(req);
                     // An absent parameter is parsed as empty text, so absent and malformed values
                     // go through the same check.
                     auto cursor = parse_decimal(query.get("cursor").value_or(""));
                     auto limit = parse_decimal(query.get("limit").value_or(""));
                     if (!cursor) return send_refusal(res, {400, "invalid cursor"});
                     // Checked before the narrowing cast below, which would turn 4294967296 into
                     // 0.
                     if (!limit || *limit > UINT32_MAX)
                         return send_refusal(res, {400, "invalid limit"});
                     answer(res, drive_.changes(*cursor, static_cast<std::uint32_t>(*limit)),
                            [&](const ChangesPage& page) { send_json(res, changes_json(page)); });
                 }));
        server_.Get(R"(/api/drive/nodes/([^/]+)/content)",
                    wrap(named("download_content"), true,
                         [this](const Request& req, Response& res, const FaultEffects& effects) {
                             // Passes the effects on because a cut has to happen inside the
                             // stream, where `apply_effects` cannot reach.
                             download(req, res, effects);
                         }));
        server_.Put(R"(/api/drive/nodes/([^/]+)/content)",
                    wrap_reading(named("overwrite"), [this](const Request& req, Response& res,
                                                            const ContentReader& content) {
                        // Stays empty without an If-Match header, so the model can tell an
                        // unconditional overwrite from one bound to an ETag. The quotes go because
                        // `send_content` adds them around the stored value.
                        std::optional<std::string> if_match;
                        if (req.has_header("If-Match"))
                            if_match = unquoted(req.get_header_value("If-Match"));
                        // Comes before the body is read, so a request without the header puts
                        // nothing into the blob store; `wrap_reading` then drains the body.
                        if (!req.has_header(kHashHeader))
                            return send_refusal(res, {400, "missing X-Zavik-Content-Hash header"});
                        auto received = receive_content(content);
                        // From here the content is already stored, whatever the model decides
                        // about the overwrite.
                        if (!received) return send_refusal(res, received.error());
                        answer(res,
                               drive_.overwrite(req.matches[1], if_match,
                                                req.get_header_value(kHashHeader), *received),
                               [&](const Node& node) {
                                   send_json(res, {{"node", node_json(node)}});
                               });
                    }));
        server_.Post("/api/drive/nodes",
                     wrap(named("create_folder"), true,
                          [this](const Request& req, Response& res, const FaultEffects&) {
                              auto body = json_object_body(req);
                              if (!body) return send_refusal(res, body.error());
                              // With false the member is required, and `**name` reaches through
                              // the Result and the optional inside it. With true, as for
                              // `parentId`, the optional itself goes to the model and may be
                              // empty.
                              auto name = text_member(*body, "name", false);
                              auto parent = text_member(*body, "parentId", true);
                              if (!name) return send_refusal(res, name.error());
                              if (!parent) return send_refusal(res, parent.error());
                              answer(res, drive_.create_folder(*parent, **name),
                                     [&](const Node& node) {
                                         send_json(res, {{"node", node_json(node)}}, 201);
                                     });
                          }));
        // One PATCH path serves both: a body with "name" renames, one with "parentId" moves.
        auto patch_operation = [](const Request& req) {
            // Parsed here as well as in `update_node`, because the fault plan needs the
            // operation's name before the handler runs. With exceptions off, malformed text gives
            // a value that is not an object and counts as "move_node". A body with both members
            // counts as "rename_node", although the handler then refuses it.
            common::Json body = common::Json::parse(req.body, nullptr, false);
            return body.is_object() && body.contains("name") ? "rename_node" : "move_node";
        };
        server_.Patch(R"(/api/drive/nodes/([^/]+))",
                      wrap(patch_operation, true,
                           [this](const Request& req, Response& res, const FaultEffects&) {
                               update_node(req, res);
                           }));
        server_.Delete(R"(/api/drive/nodes/([^/]+))",
                       wrap(named("delete_node"), true,
                            [this](const Request& req, Response& res, const FaultEffects&) {
                                // Success has no value to send, so the answer is a bare 204.
                                answer(res, drive_.remove(req.matches[1]),
                                       [&] { res.status = 204; });
                            }));
    }

    void update_node(const Request& req, Response& res) {
        auto body = json_object_body(req);
        if (!body) return send_refusal(res, body.error());
        bool renames = body->contains("name");
        // Equal flags mean both members or neither, so this one comparison refuses the two cases;
        // beyond it, exactly one is present.
        if (renames == body->contains("parentId")) {
            return send_refusal(res, {400, "send either name or parentId"});
        }
        // Both branches below assign this or return, so the default value is never sent.
        Result<Node> result;
        if (renames) {
            auto name = text_member(*body, "name", false);
            if (!name) return send_refusal(res, name.error());
            result = drive_.rename(req.matches[1], **name);
        } else {
            // An empty parent is allowed here, and the model receives it as such.
            auto parent = text_member(*body, "parentId", true);
            if (!parent) return send_refusal(res, parent.error());
            result = drive_.move(req.matches[1], *parent);
        }
        answer(res, result, [&](const Node& node) { send_json(res, {{"node", node_json(node)}}); });
    }

    void download(const Request& req, Response& res, const FaultEffects& effects) {
        // The optional is inverted: a value means failure, and empty means that `res` is already
        // set up for sending.
        if (auto refusal = send_content(req, res, effects)) {
            // httplib would cut a refusal's text to the requested range as well.
            const_cast<httplib::Ranges&>(req.ranges).clear();
            send_refusal(res, *refusal);
        }
    }

    // Streams the node's content, or gives the refusal to answer instead.
    std::optional<Refusal> send_content(const Request& req, Response& res,
                                        const FaultEffects& effects) {
        auto node = drive_.node(req.matches[1]);
        if (!node) return node.error();
        // Refuses folders, and also guarantees the hash that is dereferenced below for the path
        // and the header.
        if (node->kind != NodeKind::File || !node->content_hash) {
            return Refusal{409, "not a file"};
        }
        std::uint64_t size = node->size_bytes;
        // Fits the range before any content header is set, since all later arithmetic relies on
        // inclusive bounds inside the file.
        if (!fit_range(req, size)) {
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return Refusal{416, "range not satisfiable"};
        }
        // Unbuffered: the content is read straight into the block below.
        auto file = std::make_shared<std::ifstream>();
        // Has to come before `open`; on an already opened file the request for no buffer may have
        // no effect.
        file->rdbuf()->pubsetbuf(nullptr, 0);
        // Opened before the ETag and hash headers are set, so the 500 below does not carry them.
        file->open(drive_.blobs().path_of(*node->content_hash), std::ios::binary);
        if (!*file) return Refusal{500, "content missing on disk"};
        res.set_header("ETag", "\"" + node->etag + "\"");
        res.set_header(kHashHeader, *node->content_hash);
        std::string type = node->mime_type.value_or("application/octet-stream");
        // There is nothing to stream. A single range never gets here for an empty file, because
        // `fit_range` refuses it.
        if (size == 0) {
            res.set_content("", type);
            return std::nullopt;
        }
        // The bounds are inclusive, hence the + 1: 100 to 199 is 100 bytes.
        std::uint64_t to_send =
            req.ranges.empty()
                ? size
                : static_cast<std::uint64_t>(req.ranges[0].second - req.ranges[0].first + 1);
        // Only the amount sent is halved; the announced length stays whole, so the client can
        // notice the cut. A planned cut of a single byte gives 0, and then nothing of the body is
        // sent.
        std::uint64_t limit = effects.cut_body ? to_send / 2 : to_send;
        // Counts across the calls of the provider, which outlives this function; its lambda is not
        // mutable, so the count lives behind a pointer.
        auto sent = std::make_shared<std::uint64_t>(0);
        // Streams from disk through one buffer no larger than what is sent, so large files cost
        // no memory and small ones no large buffer to clear; stopping early cuts the connection.
        auto block = std::make_shared<std::vector<char>>(
            std::min<std::uint64_t>(kReadBlock, std::max<std::uint64_t>(limit, 1)));
        // Takes the size of the whole file, not `to_send`: httplib applies the range itself and
        // calls the provider with offsets inside the full content.
        res.set_content_provider(
            size, type,
            [file, sent, limit, block](std::size_t offset, std::size_t length,
                                       httplib::DataSink& sink) {
                // Reached only when httplib still wants bytes after the limit, as with a cut;
                // false then breaks the connection.
                if (*sent >= limit) return false;
                // Bounded by what httplib asks for, the buffer and what remains to be sent. A
                // limit of 300000 goes out as 262144 bytes and then 37856.
                std::size_t chunk = std::min<std::uint64_t>({length, block->size(), limit - *sent});
                // `offset` counts from the start of the file, range included, so no range start
                // has to be added.
                file->seekg(static_cast<std::streamoff>(offset));
                file->read(block->data(), static_cast<std::streamsize>(chunk));
                // A file shorter than its recorded size ends the transfer here, instead of padding
                // the answer with stale bytes from the buffer.
                if (static_cast<std::size_t>(file->gcount()) != chunk) return false;
                *sent += chunk;
                return sink.write(block->data(), chunk);
            });
        return std::nullopt;
    }

    // Two ways to upload: one request with the whole content, or a session that is created, filled
    // part by part, then completed or aborted. Only the first streams; each part is held in memory
    // as `req.body`.
    void add_uploads() {
        server_.Post("/api/drive/upload",
                     wrap_reading(named("upload"), [this](const Request& req, Response& res,
                                                          const ContentReader& content) {
                         Query query(req);
                         auto name = query.get("name");
                         if (!name) return send_refusal(res, {400, "missing name"});
                         if (!req.has_header(kHashHeader))
                             return send_refusal(res, {400, "missing X-Zavik-Content-Hash header"});
                         // The client writes "root" for the drive's root.
                         auto parent = query.get("parentId");
                         // An absent `parentId` compares unequal to "root" and stays empty, so
                         // both spellings reach the model as no parent.
                         if (parent == "root") parent.reset();
                         // A missing header reads as empty text and leaves this false; only the
                         // exact value "*" asks for a new file.
                         bool create_only = req.get_header_value("If-None-Match") == "*";
                         auto received = receive_content(content);
                         if (!received) return send_refusal(res, received.error());
                         answer(res,
                                drive_.upload(parent, *name, req.get_header_value(kHashHeader),
                                              *received, create_only),
                                [&](const UploadResult& result) {
                                    // 200 when an existing file was replaced, 201 when a new one
                                    // was made.
                                    send_json(res, upload_json(result),
                                              result.replaced ? 200 : 201);
                                });
                     }));
        server_.Post("/api/drive/uploads",
                     wrap(named("create_upload_session"), true,
                          [this](const Request& req, Response& res, const FaultEffects&) {
                              create_session(req, res);
                          }));
        server_.Put(R"(/api/drive/uploads/([^/]+)/parts/([0-9]+))",
                    wrap(named("upload_part"), true,
                         [this](const Request& req, Response& res, const FaultEffects&) {
                             auto part = parse_decimal(req.matches[2].str());
                             // The pattern admits any number of digits, so the value may still be
                             // too large. The bound keeps the cast from turning part 4294967296
                             // into part 0.
                             if (!part || *part > UINT32_MAX)
                                 return send_refusal(res, {400, "part number out of range"});
                             answer(res,
                                    drive_.put_part(req.matches[1],
                                                    static_cast<std::uint32_t>(*part), req.body),
                                    [&](const std::vector<std::uint32_t>& received) {
                                        // Answers with the list of part numbers the model returns,
                                        // not just the one sent.
                                        send_json(res, {{"received", received}});
                                    });
                         }));
        server_.Post(
            R"(/api/drive/uploads/([^/]+)/complete)",
            wrap(named("complete_upload"), true,
                 [this](const Request& req, Response& res, const FaultEffects&) {
                     if (!req.has_header(kHashHeader))
                         return send_refusal(res, {400, "missing X-Zavik-Content-Hash header"});
                     answer(
                         res,
                         drive_.complete_upload(req.matches[1], req.get_header_value(kHashHeader)),
                         [&](const UploadResult& result) { send_json(res, upload_json(result)); });
                 }));
        server_.Delete(R"(/api/drive/uploads/([^/]+))",
                       wrap(named("abort_upload"), true,
                            [this](const Request& req, Response& res, const FaultEffects&) {
                                answer(res, drive_.abort_upload(req.matches[1]),
                                       [&] { res.status = 204; });
                            }));
    }

    void create_session(const Request& req, Response& res) {
        auto body = json_object_body(req);
        if (!body) return send_refusal(res, body.error());
        auto name = text_member(*body, "name", false);
        auto parent = text_member(*body, "parentId", true);
        auto mime = text_member(*body, "mimeType", true);
        // All three members are read first, and then the first error in this order is reported.
        // The list holds pointers to avoid copying the results.
        for (const auto* member : {&name, &parent, &mime}) {
            if (!*member) return send_refusal(res, member->error());
        }
        auto size = body->find("sizeBytes");
        // The end test must come first, as the iterator is dereferenced next. JSON numbers such as
        // -1 or 10.0 are refused, because neither is stored as an unsigned integer.
        if (size == body->end() || !size->is_number_unsigned()) {
            return send_refusal(res, {400, "sizeBytes must be an unsigned integer"});
        }
        auto overwrite = body->find("overwrite");
        // There is no default: the client has to say whether an existing file may be replaced.
        if (overwrite == body->end() || !overwrite->is_boolean()) {
            return send_refusal(res, {400, "overwrite must be true or false"});
        }
        answer(res,
               drive_.create_upload_session(**name, *parent, size->get<std::uint64_t>(), *mime,
                                            overwrite->get<bool>()),
               [&](const UploadSessionInfo& session) {
                   send_json(res,
                             {{"uploadId", session.upload_id}, {"partSize", session.part_size}},
                             201);
               });
    }

    // Two ways to a device token, neither needing a bearer token: sign in by email and send the
    // session cookie to the device route, or get a code from the authorize page and exchange it.
    void add_sign_in() {
        server_.Post("/api/auth/sign-in/email",
                     wrap(named("sign_in"), false,
                          [this](const Request& req, Response& res, const FaultEffects&) {
                              auto body = json_object_body(req);
                              if (!body) return send_refusal(res, body.error());
                              auto email = text_member(*body, "email", false);
                              auto password = text_member(*body, "password", false);
                              if (!email) return send_refusal(res, email.error());
                              if (!password) return send_refusal(res, password.error());
                              answer(res, drive_.sign_in(**email, **password),
                                     [&](const std::string& session) {
                                         // Runs only after a successful sign-in. Secure is added
                                         // only under TLS, because clients do not return such a
                                         // cookie over plain HTTP, and the device token route
                                         // would then see no session.
                                         res.set_header("Set-Cookie",
                                                        std::string(kSessionCookie) + "=" +
                                                            session +
                                                            "; Path=/; HttpOnly; SameSite=Lax" +
                                                            (tls_ ? "; Secure" : ""));
                                         send_json(res, {{"email", **email}});
                                     });
                          }));
        server_.Post("/api/auth/device/token",
                     wrap(named("device_token"), false,
                          [this](const Request& req, Response& res, const FaultEffects&) {
                              auto session = session_cookie(req);
                              // Checked before the body, so a client that is not signed in gets
                              // 401 even when its JSON is malformed.
                              if (!session) return send_refusal(res, {401, "not signed in"});
                              auto body = json_object_body(req);
                              if (!body) return send_refusal(res, body.error());
                              auto name = text_member(*body, "name", false);
                              auto platform = text_member(*body, "platform", false);
                              auto version = text_member(*body, "appVersion", false);
                              for (const auto* member : {&name, &platform, &version}) {
                                  if (!*member) return send_refusal(res, member->error());
                              }
                              answer(res, drive_.device_token(*session, **name, **platform),
                                     [&](const DeviceToken& token) {
                                         send_json(res, device_token_json(token));
                                     });
                          }));
        server_.Post("/api/auth/device/token/exchange",
                     wrap(named("exchange_code"), false,
                          [this](const Request& req, Response& res, const FaultEffects&) {
                              auto body = json_object_body(req);
                              if (!body) return send_refusal(res, body.error());
                              auto code = text_member(*body, "code", false);
                              // Belongs to the `code_challenge` given to the authorize route, as
                              // in PKCE; no session cookie is involved in this exchange.
                              auto verifier = text_member(*body, "code_verifier", false);
                              auto version = text_member(*body, "appVersion", false);
                              for (const auto* member : {&code, &verifier, &version}) {
                                  if (!*member) return send_refusal(res, member->error());
                              }
                              answer(res, drive_.exchange_code(**code, **verifier),
                                     [&](const DeviceToken& token) {
                                         send_json(res, device_token_json(token));
                                     });
                          }));
        // Approves at once for the configured user, as if they had clicked "allow".
        server_.Get("/desktop/authorize",
                    wrap(named("authorize"), false,
                         [this](const Request& req, Response& res, const FaultEffects&) {
                             Query query(req);
                             auto state = query.get("state");
                             // Required because it is echoed in the redirect, where the client can
                             // match the answer to its own request. The other parameters go to the
                             // model as empty text when absent.
                             if (!state) return send_refusal(res, {400, "missing state"});
                             answer(res,
                                    drive_.authorize(query.get("code_challenge").value_or(""),
                                                     query.get("device_name").value_or(""),
                                                     query.get("platform").value_or("")),
                                    [&](const std::string& code) {
                                        // Hands the code to the desktop client through its own URL
                                        // scheme; the encoding keeps characters such as "&" in
                                        // `state` from breaking the query.
                                        res.set_redirect("tirva://drive-auth?" +
                                                         common::form_urlencode(
                                                             {{"code", code}, {"state", *state}}));
                                    });
                         }));
    }

    httplib::Server& server_;
    DriveModel& drive_;
    FaultPlan& faults_;
    bool tls_;
};

}  // namespace

// The local pointer ends with this statement, and the handlers' captured shares then keep the
// object alive until the server drops them. The three references must stay valid for that whole
// time.
void add_drive_routes(httplib::Server& server, DriveModel& drive, FaultPlan& faults, bool tls) {
    std::make_shared<DriveRoutes>(server, drive, faults, tls)->add_all();
}

}  // namespace tirva::fakedrive
