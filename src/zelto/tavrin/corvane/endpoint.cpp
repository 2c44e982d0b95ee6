// The request loop of the report server's endpoint.
//
// One thread watches the listening socket and every open connection at once
// (epoll, non-blocking sockets). A connection is read until its request is
// whole: the request line, the header block and the body its Content-Length
// gives. Whole requests are served one at a time, in the order they completed,
// and each reply is written without blocking; the connection is closed after
// it (HTTP/1.0). The whole request must arrive within the handler's `timeout`,
// and a reply that is being written must be taken, some of it within every
// such time, else the connection is closed. A Content-Length above the
// module's MAX_REQUEST_SIZE is answered with 413 without reading the body.
//
// The bodies buffered across all connections are bounded by the module's
// MAX_BUFFERED_BODIES, counting the bytes that have come, not the lengths
// declared (see "The bound on buffered bodies" below). Small bodies are never
// held back.
//
// The common request (a POST of a plain form on an rpc path) is served here,
// with the replies the standard request handler sends. Every other request is
// handed whole, from memory, to the standard handler code, which reads and
// answers it as it would over the socket. A server or handler class that
// replaces the standard machinery, or the class switch `standard_loop`, gets
// the standard serve loop.
#include "endpoint.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {
namespace {

constexpr size_t kMaxLine = 65536;   // the standard handler's bound of one line
constexpr int kMaxHeaderLines = 100; // and of the header lines, the blank line included
constexpr size_t kReadChunk = 65536; // bytes asked of one recv
// A body of at most this length is read as it comes, never held back for room.
constexpr uint64_t kSmallBody = kReadChunk;
// A body that has room reserved and takes less than kTurnBytes in kTurnSeconds
// gives the room back while others wait for it.
constexpr double kTurnSeconds = 0.1;
constexpr uint64_t kTurnBytes = kReadChunk;
constexpr int kAcceptsPerCycle = 64; // connections taken per wake-up
constexpr double kForever = std::numeric_limits<double>::infinity();

double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void raise_errno() {
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
}

// ---------------------------------------------------------------------------
// The plain form of a request, which the loop serves itself. Anything else
// (and anything these functions cannot decide) goes to the standard code.

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The line without its end ("\r\n" or "\n"); nothing for a line without one.
std::optional<std::string_view> without_line_end(std::string_view line) {
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with('\n'))
        line.remove_suffix(1);
    else
        return std::nullopt;
    return line;
}

// "POST <path> HTTP/1.0" (or 1.1), single spaces, a path of visible ASCII that
// the standard handler takes as it stands: the path.
std::optional<std::string_view> plain_post_line(std::string_view raw) {
    auto line = without_line_end(raw);
    constexpr std::string_view head = "POST ";
    if (!line || !line->starts_with(head) || line->size() < head.size() + 10)
        return std::nullopt;
    std::string_view version = line->substr(line->size() - 9);
    if (version != " HTTP/1.0" && version != " HTTP/1.1")
        return std::nullopt;
    std::string_view path = line->substr(head.size(), line->size() - head.size() - 9);
    if (path.starts_with("//")) // the standard rewrites it
        return std::nullopt;
    for (char ch : path)
        if (ch < 0x21 || ch > 0x7e)
            return std::nullopt;
    return path;
}

struct Header {
    std::string_view name, value;
};

// "Name: value" of visible ASCII (tabs allowed in the value), read as the
// standard's header parser reads it: the value without its leading blanks.
std::optional<Header> plain_header(std::string_view raw) {
    auto line = without_line_end(raw);
    if (!line)
        return std::nullopt;
    size_t colon = line->find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    for (size_t i = 0; i < line->size(); ++i) {
        char ch = (*line)[i];
        bool ok = i < colon ? (ch >= 0x21 && ch <= 0x7e) : (ch == '\t' || (ch >= 0x20 && ch <= 0x7e));
        if (!ok)
            return std::nullopt;
    }
    std::string_view value = line->substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return Header{line->substr(0, colon), value};
}

// A Content-Length of plain digits (blanks after them allowed, as int() takes
// them); one that 64 bits cannot hold reads as their largest value.
std::optional<uint64_t> plain_length(std::string_view value) {
    size_t digits = 0;
    while (digits < value.size() && is_digit(value[digits]))
        ++digits;
    if (digits == 0)
        return std::nullopt;
    for (size_t i = digits; i < value.size(); ++i)
        if (value[i] != ' ' && value[i] != '\t')
            return std::nullopt;
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    uint64_t n = 0;
    for (size_t i = 0; i < digits; ++i) {
        auto digit = uint64_t(value[i] - '0');
        if (n > (most - digit) / 10)
            return most;
        n = n * 10 + digit;
    }
    return n;
}

bool is_blank(char ch) {
    return ch == ' ' || ch == '\t';
}

// Whether an Accept-Encoding value accepts gzip, decided as the standard
// handler's accept_encodings decides it (each element: a coding, then an
// optional "; q = <digits and dots>"; the last "gzip" element counts, its
// q-value read by float()). Nothing when float() would refuse a q-value.
std::optional<bool> accepts_gzip(std::string_view value) {
    bool gzip = false;
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        std::string_view e =
            value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
        size_t i = 0;
        while (i < e.size() && is_blank(e[i]))
            ++i;
        size_t token = i;
        while (i < e.size() && !is_blank(e[i]) && e[i] != ';')
            ++i;
        if (i > token) {
            std::string_view coding = e.substr(token, i - token);
            while (i < e.size() && is_blank(e[i]))
                ++i;
            // The optional q group; when it does not match, the coding counts as q=1.
            std::string_view q;
            size_t j = i;
            if (j < e.size() && e[j] == ';') {
                ++j;
                while (j < e.size() && is_blank(e[j]))
                    ++j;
                if (j < e.size() && (e[j] == 'q' || e[j] == 'Q')) {
                    ++j;
                    while (j < e.size() && is_blank(e[j]))
                        ++j;
                    if (j < e.size() && e[j] == '=') {
                        ++j;
                        while (j < e.size() && is_blank(e[j]))
                            ++j;
                        size_t k = j;
                        while (k < e.size() && (is_digit(e[k]) || e[k] == '.'))
                            ++k;
                        q = e.substr(j, k - j);
                    }
                }
            }
            bool accepted = true;
            if (!q.empty()) {
                size_t dots = 0, nonzero = 0, digits = 0;
                for (char ch : q) {
                    dots += ch == '.';
                    digits += ch != '.';
                    nonzero += is_digit(ch) && ch != '0';
                }
                if (dots > 1 || digits == 0 || q.size() > 300) // refused, or too small to call
                    return std::nullopt;
                accepted = nonzero > 0;
            }
            if (coding == "gzip")
                gzip = accepted;
        }
        if (comma == std::string_view::npos)
            return gzip;
        start = comma + 1;
    }
}

// The Date header's text for now, as the standard handler writes it.
std::string http_date() {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);
    char text[64];
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday], t.tm_mday,
             months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// A module setting of a size in bytes, read at use (a negative one counts as 0).
uint64_t size_setting(const char* name) {
    py::object n = steal_or_throw(PyNumber_Index(bound(name).ptr()));
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred())
        throw py::error_already_set();
    if (overflow > 0)
        return std::numeric_limits<uint64_t>::max();
    return overflow < 0 || value < 0 ? 0 : uint64_t(value);
}

std::string latin1(py::handle text) {
    py::object b = text.attr("encode")("latin-1");
    return std::string(PyBytes_AS_STRING(b.ptr()), size_t(PyBytes_GET_SIZE(b.ptr())));
}

// ---------------------------------------------------------------------------
// The loop.

enum class Stage { RequestLine, Headers, Body, Done };
enum class Route { Fast, Standard, TooLarge };

struct Conn {
    uint64_t id = 0;
    int fd = -1;
    sockaddr_storage peer{};
    socklen_t peer_len = 0;
    double timeout = kForever; // the handler's timeout when the connection came
    double deadline = kForever;
    bool watched = false; // in the epoll set
    uint32_t events = 0;

    // Reading.
    std::string in;
    Stage stage = Stage::RequestLine;
    size_t line_start = 0, scan = 0; // the line being read; bytes searched for its end
    int header_lines = 0;
    size_t head_len = 0; // request line and header block
    size_t need = 0;     // bytes of the whole request (Body stage)
    bool until_eof = false;
    uint64_t bound = 0;
    bool eof = false;
    Route route = Route::Standard;

    // The body's share of the bound on buffered bodies.
    bool small = false;      // read as it comes
    uint64_t limit = 0;      // the most body bytes it may hold
    uint64_t held = 0;       // body bytes held
    uint64_t counted = 0;    // of them, those counted against the bound
    uint64_t reserved = 0;   // room kept for the rest of the body while it has a turn
    bool turn = false;       // room is reserved: it is being read
    bool waiting = false;    // for room
    uint64_t wait_seq = 0;   // when it began to wait, in the order of waiting
    double turn_check = 0;   // when the turn's pace is next checked
    uint64_t turn_bytes = 0; // bytes taken since the last check
    py::object body;         // a plain request's body, read into place

    // The body bytes it may still take.
    uint64_t rest() const { return limit > held ? limit - held : 0; }

    // What the fast path needs of a request of the plain form.
    bool fast = false;
    std::string path;
    std::optional<uint64_t> length;
    bool seen_length = false, seen_encoding = false, seen_accept = false;
    bool gzip_body = false, accept_gzip = false;

    // Writing.
    bool writing = false;
    std::string out;
    size_t out_pos = 0;
};

class Loop {
  public:
    Loop(py::object server, double poll_interval)
        : server_(std::move(server)), poll_interval_(poll_interval) {}
    ~Loop();
    void start();
    void run();
    // Body bytes held now, the most held at once, and connections waiting for room.
    py::object buffered_bodies() const { return py::make_tuple(held_, held_peak_, waiters_); }

  private:
    bool shutdown_requested() { return truthy(py::getattr(server_, "_BaseServer__shutdown_request")); }
    int wait_ms();
    double handler_timeout();
    void accept_all();
    void watch(Conn& c, uint32_t events);
    void unwatch(Conn& c);
    void close_conn(uint64_t id);
    Conn* find(uint64_t id);
    void set_deadline(Conn& c, double deadline);
    void expire();

    // Reading and framing.
    void read_from(uint64_t id);
    void advance(Conn& c);
    void request_line(Conn& c, std::string_view line);
    void header_line(Conn& c, std::string_view line);
    void headers_done(Conn& c);
    void standard_framing(Conn& c);
    void complete(Conn& c, Route route);
    uint64_t request_bound();

    // The bound on buffered bodies.
    uint64_t room();
    void begin_body(Conn& c);
    void size_body(Conn& c, uint64_t size);
    void place_body(Conn& c);
    void take_turn(Conn& c);
    void wait_for_room(Conn& c);
    void bytes_came(Conn& c);
    void stop_waiting(Conn& c);
    void end_turn(Conn& c);
    void end_slow_turns();
    void count(Conn& c, uint64_t n);
    void release(Conn& c);
    void resume_waiting();

    // Serving.
    void serve(uint64_t id);
    void serve_fast(Conn& c);
    void serve_standard(Conn& c);
    void serve_too_large(Conn& c);
    std::string head(int code, std::string_view message);
    std::string status_only(int code, std::string_view message);
    void reply(Conn& c, std::string out);
    void write_some(uint64_t id);
    void report(const py::error_already_set& e, py::handle address);

    // The standard handler over bytes in memory.
    py::object peer(const Conn& c);
    py::object make_handler(const Conn& c, std::string_view input, bool quiet);
    static std::string collected(py::handle handler);

    // Runs one step of a connection; a Python error in it is reported and
    // closes that connection, an interrupt or exit request goes on up.
    template <typename F> void contained(uint64_t id, F&& step);

    py::object server_;
    py::object handler_; // the server's RequestHandlerClass
    double poll_interval_;
    int listen_fd_ = -1, listen_flags_ = -1, epoll_fd_ = -1;
    bool accepting_ = true;
    uint64_t next_id_ = 1; // 0 is the listening socket
    std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_;
    std::deque<uint64_t> ready_; // whole requests, in the order they completed
    std::vector<char> buffer_ = std::vector<char>(kReadChunk);
    std::string protocol_, server_header_, ok_phrase_, error_phrase_;
    std::set<std::pair<double, uint64_t>> deadlines_; // (deadline, id), finite ones
    uint64_t charged_ = 0; // counted bytes and reserved room, over every connection
    uint64_t held_ = 0, held_peak_ = 0;
    size_t waiters_ = 0;
    std::set<std::pair<double, uint64_t>> turn_checks_; // (turn_check, id) of the turns
    // The bodies waiting for room, by wait_seq: those with bytes there, and the others.
    std::map<uint64_t, uint64_t> eager_, plain_;
    uint64_t wait_seq_ = 0;
    bool look_ = false; // room came back, or a waiting body's bytes: look at the waiting ones
};

// The loops serving, by server object (what _buffered_bodies reads).
std::unordered_map<PyObject*, Loop*>& running_loops() {
    static auto* loops = new std::unordered_map<PyObject*, Loop*>;
    return *loops;
}

Loop::~Loop() {
    auto it = running_loops().find(server_.ptr());
    if (it != running_loops().end() && it->second == this)
        running_loops().erase(it);
    for (auto& item : conns_)
        ::close(item.second->fd);
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
    if (listen_fd_ >= 0 && listen_flags_ >= 0)
        fcntl(listen_fd_, F_SETFL, listen_flags_);
}

void Loop::start() {
    handler_ = server_.attr("RequestHandlerClass");
    protocol_ = latin1(handler_.attr("protocol_version"));
    server_header_ = latin1(py::object(handler_.attr("server_version")) + py::str(" ") +
                            py::object(handler_.attr("sys_version")));
    py::object responses = handler_.attr("responses");
    ok_phrase_ = latin1(responses[py::int_(200)][py::int_(0)]);
    error_phrase_ = latin1(responses[py::int_(500)][py::int_(0)]);

    listen_fd_ = py::cast<int>(server_.attr("fileno")());
    int flags = fcntl(listen_fd_, F_GETFL);
    if (flags < 0 || fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK) < 0)
        raise_errno();
    listen_flags_ = flags;
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0)
        raise_errno();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) < 0)
        raise_errno();
    running_loops()[server_.ptr()] = this;
}

void Loop::run() {
    epoll_event events[64];
    while (!shutdown_requested()) {
        int timeout = wait_ms();
        int n, error;
        {
            py::gil_scoped_release nogil;
            n = epoll_wait(epoll_fd_, events, 64, timeout);
            error = errno;
        }
        if (n < 0 && error != EINTR) {
            errno = error;
            raise_errno();
        }
        // Signal handlers run here (no Python code runs in the loop to run them):
        // an exception of theirs (KeyboardInterrupt) ends the loop.
        if (PyErr_CheckSignals() < 0)
            throw py::error_already_set();
        if (n < 0)
            continue;
        if (shutdown_requested())
            break;
        for (int i = 0; i < n; ++i) {
            uint64_t id = events[i].data.u64;
            if (id == 0) {
                accept_all();
                continue;
            }
            Conn* c = find(id);
            if (!c)
                continue;
            if (c->writing)
                write_some(id);
            else if (c->waiting)
                bytes_came(*c);
            else
                read_from(id);
        }
        expire();
        bool served = false;
        while (!ready_.empty()) {
            uint64_t id = ready_.front();
            ready_.pop_front();
            if (!find(id))
                continue;
            serve(id);
            served = true;
            server_.attr("service_actions")();
        }
        end_slow_turns();
        resume_waiting();
        if (!served)
            server_.attr("service_actions")();
    }
}

// The poll interval, shortened to the nearest deadline of a connection, and
// to the next check of a turn's pace while bodies wait.
int Loop::wait_ms() {
    double wait = poll_interval_;
    double now = monotonic();
    if (!deadlines_.empty())
        wait = std::min(wait, deadlines_.begin()->first - now);
    if (waiters_ > 0 && !turn_checks_.empty())
        wait = std::min(wait, turn_checks_.begin()->first - now);
    if (wait == kForever)
        return -1;
    if (wait <= 0)
        return 0;
    return int(std::min(std::ceil(wait * 1000), 3.6e6));
}

// The handler's timeout in seconds (None, or a value that is no number: none).
double Loop::handler_timeout() {
    try {
        py::object timeout = handler_.attr("timeout");
        if (timeout.is_none())
            return kForever;
        double t = PyFloat_AsDouble(timeout.ptr());
        if (t == -1.0 && PyErr_Occurred())
            throw py::error_already_set();
        return t;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return kForever;
    }
}

Conn* Loop::find(uint64_t id) {
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : it->second.get();
}

// Sets when the connection is late (a timeout that is no number: never).
void Loop::set_deadline(Conn& c, double deadline) {
    if (std::isnan(deadline))
        deadline = kForever;
    if (c.deadline != kForever)
        deadlines_.erase({c.deadline, c.id});
    c.deadline = deadline;
    if (deadline != kForever)
        deadlines_.insert({deadline, c.id});
}

void Loop::watch(Conn& c, uint32_t events) {
    if (c.watched && c.events == events)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    if (epoll_ctl(epoll_fd_, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev) < 0)
        raise_errno();
    c.watched = true;
    c.events = events;
}

void Loop::unwatch(Conn& c) {
    if (!c.watched)
        return;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.watched = false;
}

void Loop::close_conn(uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end())
        return;
    Conn& c = *it->second;
    unwatch(c);
    release(c);
    set_deadline(c, kForever);
    ::close(c.fd);
    conns_.erase(it);
    if (!accepting_) { // a descriptor is free again
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) == 0)
            accepting_ = true;
    }
}

void Loop::accept_all() {
    for (int i = 0; i < kAcceptsPerCycle; ++i) {
        auto c = std::make_unique<Conn>();
        c->peer_len = sizeof c->peer;
        int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&c->peer), &c->peer_len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop watching the listening socket until one closes.
                epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
                accepting_ = false;
            }
            return;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c->fd = fd;
        uint64_t id = c->id = next_id_++;
        Conn& conn = *conns_.emplace(id, std::move(c)).first->second;
        conn.timeout = handler_timeout();
        set_deadline(conn, monotonic() + conn.timeout);
        read_from(id); // the request may be there already
    }
}

// Closes what is past its deadline: a request that has not arrived whole (what
// the kernel holds for it is read first) or a reply not taken.
void Loop::expire() {
    double now = monotonic();
    std::vector<uint64_t> late;
    for (auto& [deadline, id] : deadlines_) {
        if (deadline > now)
            break;
        const Conn& c = *find(id);
        if (c.writing || c.stage != Stage::Done)
            late.push_back(id);
    }
    for (uint64_t id : late) {
        Conn* c = find(id);
        if (c && !c->writing) {
            read_from(id);
            c = find(id);
            if (!c || c->stage == Stage::Done)
                continue;
        }
        close_conn(id);
    }
}

template <typename F> void Loop::contained(uint64_t id, F&& step) {
    try {
        step();
    } catch (py::error_already_set& e) {
        Conn* c = find(id);
        py::object address = c ? peer(*c) : py::none();
        close_conn(id);
        if (!e.matches(PyExc_Exception))
            throw;
        report(e, address);
    } catch (const std::exception&) { // out of memory for this connection's buffers
        close_conn(id);
    }
}

void Loop::read_from(uint64_t id) {
    contained(id, [&] {
        Conn* c = find(id);
        while (c && c->stage != Stage::Done && !c->waiting) {
            bool head = c->stage != Stage::Body;
            if (!head && !c->small && !c->turn) {
                // A large body takes room only once more of it (or its end) is there.
                ssize_t n = recv(c->fd, buffer_.data(), 1, MSG_PEEK);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return watch(*c, EPOLLIN);
                if (n < 0)
                    return close_conn(id);
                if (n == 0) { // cut short: served with what came
                    c->eof = true;
                    advance(*c);
                    break;
                }
                if (c->rest() > room())
                    return wait_for_room(*c);
                take_turn(*c);
            }
            char* into = buffer_.data();
            size_t want = kReadChunk;
            int flags = 0;
            if (!head) {
                want = size_t(std::min<uint64_t>(want, c->rest()));
                if (c->body)
                    into = PyBytes_AS_STRING(c->body.ptr()) + c->held;
                if (want == 0) { // read up to the end of input, to its limit: is there more?
                    want = 1;
                    flags = MSG_PEEK;
                }
            }
            ssize_t n = recv(c->fd, into, want, flags);
            if (n > 0 && head) {
                c->in.append(into, size_t(n));
                advance(*c);
                continue;
            }
            if (n > 0) {
                if (flags)
                    return complete(*c, Route::TooLarge);
                if (!c->body)
                    c->in.append(into, size_t(n));
                count(*c, uint64_t(n));
                advance(*c);
                continue;
            }
            if (n == 0) {
                c->eof = true;
                if (c->in.empty()) // connected and went: nothing to answer
                    return close_conn(id);
                advance(*c);
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return watch(*c, EPOLLIN);
            return close_conn(id); // reset by the peer
        }
    });
}

// Frames what has arrived: line by line as the standard handler reads its
// request line and header block, then the body.
void Loop::advance(Conn& c) {
    while (c.stage == Stage::RequestLine || c.stage == Stage::Headers) {
        size_t nl = c.in.find('\n', c.scan);
        if (nl == std::string::npos) {
            c.scan = c.in.size();
            // A line the standard handler would refuse as too long, or the end of input.
            if (c.in.size() - c.line_start > kMaxLine || c.eof)
                complete(c, Route::Standard);
            return;
        }
        std::string_view line(c.in.data() + c.line_start, nl + 1 - c.line_start);
        c.line_start = c.scan = nl + 1;
        if (line.size() > kMaxLine)
            return complete(c, Route::Standard);
        if (c.stage == Stage::RequestLine) {
            request_line(c, line);
            continue;
        }
        if (++c.header_lines > kMaxHeaderLines)
            return complete(c, Route::Standard);
        if (line == "\r\n" || line == "\n") {
            c.head_len = c.line_start;
            headers_done(c);
            begin_body(c);
        } else if (c.fast) {
            header_line(c, line);
        }
    }
    if (c.stage != Stage::Body || c.waiting)
        return;
    if (c.until_eof) {
        if (c.held > c.bound)
            complete(c, Route::TooLarge);
        else if (c.eof)
            complete(c, Route::Standard);
    } else if (c.held >= c.need - c.head_len || c.eof) {
        complete(c, c.route);
    }
}

void Loop::request_line(Conn& c, std::string_view line) {
    if (auto path = plain_post_line(line)) {
        c.fast = true;
        c.path = std::string(*path);
        c.stage = Stage::Headers;
        return;
    }
    // Another form: whether the standard handler reads a header block after it
    // (its own parse of the line; an error reply it makes here is dropped).
    py::object h = make_handler(c, {}, true);
    py::setattr(h, "raw_requestline", py::bytes(line.data(), line.size()));
    if (truthy(h.attr("parse_request")()))
        c.stage = Stage::Headers;
    else
        complete(c, Route::Standard);
}

void Loop::header_line(Conn& c, std::string_view line) {
    auto h = plain_header(line);
    if (!h)
        return void(c.fast = false);
    auto once = [&c](bool& seen) {
        if (seen)
            c.fast = false; // the standard reads the first of several
        seen = true;
    };
    if (ascii_iequals(h->name, "content-length")) {
        once(c.seen_length);
        c.length = plain_length(h->value);
        if (!c.length)
            c.fast = false;
    } else if (ascii_iequals(h->name, "content-encoding")) {
        once(c.seen_encoding);
        if (ascii_iequals(h->value, "gzip"))
            c.gzip_body = true;
        else if (!ascii_iequals(h->value, "identity"))
            c.fast = false;
    } else if (ascii_iequals(h->name, "accept-encoding")) {
        once(c.seen_accept);
        auto gzip = accepts_gzip(h->value);
        if (!gzip)
            c.fast = false;
        else
            c.accept_gzip = *gzip;
    }
}

// The largest body a request may bring: MAX_REQUEST_SIZE, and no more than
// all buffered bodies together may hold.
uint64_t Loop::request_bound() {
    return std::min(size_setting("MAX_REQUEST_SIZE"), size_setting("MAX_BUFFERED_BODIES"));
}

void Loop::headers_done(Conn& c) {
    if (c.fast) {
        // Served here: no request logging or traceback headers asked for, an
        // rpc path, a length of digits.
        c.fast = !truthy(server_.attr("logRequests")) &&
                 !truthy(getattr(server_, "_send_traceback_header", py::bool_(false))) && c.length;
        py::object paths = handler_.attr("rpc_paths");
        if (c.fast && truthy(paths)) {
            c.fast = contains(paths, steal_or_throw(PyUnicode_DecodeLatin1(
                                         c.path.data(), Py_ssize_t(c.path.size()), nullptr)));
        }
    }
    if (!c.fast)
        return standard_framing(c);
    c.bound = request_bound();
    if (*c.length > c.bound)
        return complete(c, Route::TooLarge);
    c.route = Route::Fast;
    c.need = c.head_len + *c.length;
    c.stage = Stage::Body;
}

// The header block of another form, parsed by the standard handler: whether
// it reads a body, and how much (a negative length: up to the end of input).
void Loop::standard_framing(Conn& c) {
    try {
        py::object h = make_handler(c, std::string_view(c.in.data(), c.head_len), true);
        py::setattr(h, "raw_requestline", h.attr("rfile").attr("readline")(kMaxLine + 1));
        if (!truthy(h.attr("parse_request")()) || !has_attr(h, py::str("do_") + py::str(h.attr("command"))) ||
            !truthy(h.attr("is_rpc_path_valid")()))
            return complete(c, Route::Standard);
        py::object n =
            steal_or_throw(PyNumber_Long(py::object(h.attr("headers")[py::str("content-length")]).ptr()));
        int overflow = 0;
        long long length = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        c.bound = request_bound();
        if (overflow > 0) { // -1 too, with the flag set
            return complete(c, Route::TooLarge);
        } else if (overflow < 0 || length < -1) {
            return complete(c, Route::Standard); // a read the standard refuses at once
        } else if (length == -1) {
            c.until_eof = true; // its first read takes everything up to the end of input
        } else if (uint64_t(length) > c.bound) {
            return complete(c, Route::TooLarge);
        } else {
            c.need = c.head_len + size_t(length);
        }
        c.route = Route::Standard;
        c.stage = Stage::Body;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        complete(c, Route::Standard); // the standard code meets the same error and answers it
    }
}

// ---------------------------------------------------------------------------
// The bound on buffered bodies.
//
// What counts against MAX_BUFFERED_BODIES is the body bytes that have come,
// plus the room reserved for bodies being read. A small body (kSmallBody or
// less) is read as it comes and not counted; nor is what came in the chunk
// that ended a head. So beyond the bound each connection holds at most one
// chunk of body (64 KiB), as much as one line of its head may take.
//
// A large body reserves room only when more of it is there to read: then it
// takes a turn, reserving its whole rest, and is read while it lasts. A body
// without room waits, its bytes left in the kernel, and gets room in the order
// the bodies began to wait, those with a chunk (or their rest, or their end)
// already there first. The loop looks at the waiting bodies only when room
// comes back (a body served or closed, a turn ended) or when such a chunk
// comes, which the socket's receive low-water mark tells it; fewer bytes do
// not wake it. A turn that takes less than kTurnBytes in kTurnSeconds while
// others wait ends: its room goes back, what it holds stays counted, and it
// takes a turn again when more comes and room is there. So connections that
// declare large bodies and send nothing, or trickle, hold what they sent and
// no more.
//
// A plain request's body is read into place, into a bytes object as long as
// the body while it has a turn, cut to what it holds when the turn ends; so
// the memory of bodies follows the bound too.
//
// No deadlock: the body that last took a turn fitted whole beside everything
// counted then, and nothing has been counted since but within turns reserved
// then, so once the other turns end its rest fits again.

// What the bound leaves for more bodies now.
uint64_t Loop::room() {
    uint64_t total = size_setting("MAX_BUFFERED_BODIES");
    return total > charged_ ? total - charged_ : 0;
}

// The head is read: what came after it is held, not counted; a body sets the
// most it may hold, and a small one is read as it comes.
void Loop::begin_body(Conn& c) {
    uint64_t excess = c.in.size() - c.head_len;
    if (c.stage == Stage::Body) {
        if (c.until_eof) {
            uint64_t over = c.bound == std::numeric_limits<uint64_t>::max() ? c.bound : c.bound + 1;
            c.limit = std::min(over, size_setting("MAX_BUFFERED_BODIES"));
        } else {
            c.limit = c.need - c.head_len;
            if (excess > c.limit) { // bytes after the body, which nothing reads
                c.in.resize(c.need);
                excess = c.limit;
            }
            c.small = c.limit <= kSmallBody;
        }
    }
    count(c, excess);
    if (c.small)
        place_body(c);
}

// Resizes a plain request's body to `size` bytes, keeping what it holds (the
// allocator moves a large block's pages rather than copying them).
void Loop::size_body(Conn& c, uint64_t size) {
    if (uint64_t(PyBytes_GET_SIZE(c.body.ptr())) == size)
        return;
    PyObject* body = c.body.release().ptr();
    if (_PyBytes_Resize(&body, Py_ssize_t(size)) < 0) // it is freed
        throw py::error_already_set();
    c.body = py::reinterpret_steal<py::object>(body);
}

// A plain request's body gets the bytes object it is read into, as long as
// the whole body.
void Loop::place_body(Conn& c) {
    if (c.route != Route::Fast)
        return;
    uint64_t size = c.need - c.head_len;
    if (c.body)
        return size_body(c, size);
    c.body = steal_or_throw(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(size)));
    std::memcpy(PyBytes_AS_STRING(c.body.ptr()), c.in.data() + c.head_len, size_t(c.held));
    c.in.resize(c.head_len);
}

// Reserves the rest of a large body, which the caller has seen fit.
void Loop::take_turn(Conn& c) {
    place_body(c);
    uint64_t rest = c.rest();
    c.reserved = rest;
    charged_ += rest;
    c.turn = true;
    c.turn_check = monotonic() + kTurnSeconds;
    c.turn_bytes = 0;
    turn_checks_.insert({c.turn_check, c.id});
}

// The body waits for room, watched only for a chunk of it (or its rest, or its
// end): below the low-water mark its bytes do not wake the loop.
void Loop::wait_for_room(Conn& c) {
    c.waiting = true;
    ++waiters_;
    c.wait_seq = ++wait_seq_;
    plain_.emplace(c.wait_seq, c.id);
    int mark = int(std::min<uint64_t>(c.rest(), kReadChunk));
    setsockopt(c.fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
    watch(c, EPOLLIN);
}

// A waiting body's chunk is there (or its end): it goes before those without,
// unwatched until it has room.
void Loop::bytes_came(Conn& c) {
    unwatch(c);
    if (plain_.erase(c.wait_seq) == 0)
        return; // moved already
    eager_.emplace(c.wait_seq, c.id);
    look_ = true;
}

void Loop::stop_waiting(Conn& c) {
    if (!c.waiting)
        return;
    eager_.erase(c.wait_seq); // in one of them
    plain_.erase(c.wait_seq);
    c.waiting = false;
    --waiters_;
}

// The turn's room goes back; what the body holds stays counted.
void Loop::end_turn(Conn& c) {
    if (!c.turn)
        return;
    charged_ -= c.reserved;
    c.reserved = 0;
    c.turn = false;
    turn_checks_.erase({c.turn_check, c.id});
    look_ = true;
}

// Ends the turns too slow to keep their room while others wait for some; a
// plain request's body then keeps only the bytes it holds.
void Loop::end_slow_turns() {
    if (waiters_ == 0)
        return;
    double now = monotonic();
    while (!turn_checks_.empty() && turn_checks_.begin()->first <= now) {
        uint64_t id = turn_checks_.begin()->second;
        turn_checks_.erase(turn_checks_.begin());
        Conn& c = *find(id);
        if (c.stage != Stage::Body)
            continue; // whole, and released once served
        if (c.turn_bytes >= kTurnBytes) {
            c.turn_check = now + kTurnSeconds;
            c.turn_bytes = 0;
            turn_checks_.insert({c.turn_check, id});
            continue;
        }
        end_turn(c); // still watched: more of it takes a turn again
        if (c.body)
            contained(id, [&] {
                if (c.held == 0)
                    c.body = py::object();
                else
                    size_body(c, c.held);
            });
    }
}

void Loop::count(Conn& c, uint64_t n) {
    c.held += n;
    held_ += n;
    held_peak_ = std::max(held_peak_, held_);
    if (c.turn) {
        c.counted += n;
        c.reserved -= n; // a turn reads no more than its rest
        c.turn_bytes += n;
    }
}

// The request is served or its connection closed: its bytes and room go.
void Loop::release(Conn& c) {
    end_turn(c);
    held_ -= c.held;
    if (c.counted > 0)
        look_ = true;
    charged_ -= c.counted;
    c.held = c.counted = 0;
    stop_waiting(c);
    c.body = py::object();
    std::string().swap(c.in);
}

// Gives room to the waiting bodies that fit now, in the order they began to
// wait: first those with a chunk there, then the others.
void Loop::resume_waiting() {
    if (!look_)
        return;
    look_ = false;
    if (waiters_ == 0)
        return;
    uint64_t left = 0;
    try {
        left = room();
    } catch (py::error_already_set& e) { // the setting is no size: they wait
        if (!e.matches(PyExc_Exception))
            throw;
        return report(e, py::none());
    }
    std::vector<uint64_t> granted;
    for (auto* waiting : {&eager_, &plain_}) {
        for (auto it = waiting->begin(); it != waiting->end() && left > 0;) {
            Conn& c = *find((it++)->second);
            if (c.rest() > left)
                continue;
            left -= c.rest();
            stop_waiting(c); // erases the entry passed
            granted.push_back(c.id);
        }
    }
    for (uint64_t id : granted) {
        contained(id, [&] {
            Conn& c = *find(id);
            take_turn(c);
            int mark = 1;
            setsockopt(c.fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
            watch(c, EPOLLIN);
        });
    }
}

void Loop::complete(Conn& c, Route route) {
    c.route = route;
    c.stage = Stage::Done;
    unwatch(c);
    ready_.push_back(c.id);
}

// ---------------------------------------------------------------------------
// Serving.

void Loop::serve(uint64_t id) {
    contained(id, [&] {
        Conn& c = *find(id);
        switch (c.route) {
        case Route::Fast:
            return serve_fast(c);
        case Route::Standard:
            return serve_standard(c);
        case Route::TooLarge:
            return serve_too_large(c);
        }
    });
}

// The status line, Server and Date, as the standard's send_response writes them.
std::string Loop::head(int code, std::string_view message) {
    std::string out = protocol_;
    out += ' ';
    out += std::to_string(code);
    out += ' ';
    out += message;
    out += "\r\nServer: ";
    out += server_header_;
    out += "\r\nDate: ";
    out += http_date();
    out += "\r\n";
    return out;
}

std::string Loop::status_only(int code, std::string_view message) {
    return head(code, message) + "Content-length: 0\r\n\r\n";
}

// A request of the plain form, answered as the standard do_POST answers it.
void Loop::serve_fast(Conn& c) {
    py::object data = c.body;
    if (!c.body) // cut short before it had room: what came with the head
        data = py::bytes(c.in.data() + c.head_len, size_t(c.held));
    else if (c.held < c.need - c.head_len) // cut short by the end of input
        data = py::bytes(PyBytes_AS_STRING(c.body.ptr()), size_t(c.held));
    py::object path =
        steal_or_throw(PyUnicode_DecodeLatin1(c.path.data(), Py_ssize_t(c.path.size()), nullptr));
    if (c.gzip_body) {
        try {
            data = state.xmlrpc_server.attr("gzip_decode")(data);
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_NotImplementedError))
                return reply(c, status_only(501, latin1(percent_format("encoding %r not supported",
                                                                       py::make_tuple("gzip")))));
            if (e.matches(PyExc_ValueError))
                return reply(c, status_only(400, "error decoding gzip content"));
            if (!e.matches(PyExc_Exception))
                throw;
            return reply(c, status_only(500, error_phrase_));
        }
    }
    py::object response;
    try {
        response = server_.attr("_marshaled_dispatch")(data, py::none(), path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return reply(c, status_only(500, error_phrase_));
    }
    if (!PyBytes_Check(response.ptr()))
        raise(PyExc_TypeError, "the XML-RPC reply is not bytes");
    bool gzip = false;
    py::object threshold = handler_.attr("encode_threshold");
    if (!threshold.is_none()) {
        int above = PyObject_RichCompareBool(py::int_(PyBytes_GET_SIZE(response.ptr())).ptr(),
                                             threshold.ptr(), Py_GT);
        if (above < 0)
            throw py::error_already_set();
        if (above && c.accept_gzip) {
            try {
                response = state.xmlrpc_server.attr("gzip_encode")(response);
                gzip = true;
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_NotImplementedError))
                    throw;
            }
        }
    }
    std::string_view body(PyBytes_AS_STRING(response.ptr()), size_t(PyBytes_GET_SIZE(response.ptr())));
    std::string out = head(200, ok_phrase_);
    out += "Content-type: text/xml\r\n";
    if (gzip)
        out += "Content-Encoding: gzip\r\n";
    out += "Content-length: ";
    out += std::to_string(body.size());
    out += "\r\n\r\n";
    out += body;
    reply(c, std::move(out));
}

// Any other request: the standard handler reads it from memory and answers.
void Loop::serve_standard(Conn& c) {
    py::object h = make_handler(c, c.in, false);
    std::string().swap(c.in); // the handler reads its own copy
    try {
        h.attr("handle")();
    } catch (py::error_already_set& e) {
        // What it wrote goes out, as the standard server flushes it; the error is reported.
        std::string partial = collected(h);
        uint64_t id = c.id;
        py::object address = peer(c);
        if (!e.matches(PyExc_Exception)) {
            reply(c, std::move(partial));
            close_conn(id);
            throw;
        }
        reply(c, std::move(partial));
        report(e, address);
        return;
    }
    reply(c, collected(h));
}

// A Content-Length above the bound of one request: 413, the body left unread.
void Loop::serve_too_large(Conn& c) {
    py::object h = make_handler(c, std::string_view(c.in.data(), c.head_len), false);
    py::setattr(h, "raw_requestline", h.attr("rfile").attr("readline")(kMaxLine + 1));
    h.attr("parse_request")();
    h.attr("send_error")(413);
    reply(c, collected(h));
}

void Loop::reply(Conn& c, std::string out) {
    release(c);
    c.out = std::move(out);
    c.out_pos = 0;
    c.writing = true;
    set_deadline(c, monotonic() + c.timeout);
    write_some(c.id);
}

// Writes what the peer takes now; the rest when it takes more. A peer that
// takes nothing for the handler's timeout is closed. A written reply ends the
// connection (shutdown of our side, then close).
void Loop::write_some(uint64_t id) {
    contained(id, [&] {
        Conn& c = *find(id);
        while (c.out_pos < c.out.size()) {
            ssize_t n = send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
            if (n > 0) {
                c.out_pos += size_t(n);
                set_deadline(c, monotonic() + c.timeout); // the peer takes it: its time starts again
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return watch(c, EPOLLOUT);
            return close_conn(id); // the peer has gone
        }
        shutdown(c.fd, SHUT_WR);
        close_conn(id);
    });
}

// The server's handle_error for a failed request, with the error as the one
// being handled (what the standard server does in its except clause).
void Loop::report(const py::error_already_set& e, py::handle address) {
    PyObject* previous = PyErr_GetHandledException();
    PyErr_SetHandledException(e.value().ptr());
    try {
        server_.attr("handle_error")(py::none(), address);
    } catch (py::error_already_set& failure) {
        PyErr_SetHandledException(previous);
        Py_XDECREF(previous);
        if (!failure.matches(PyExc_Exception))
            throw;
        return;
    }
    PyErr_SetHandledException(previous);
    Py_XDECREF(previous);
}

// The peer's address as the standard server gives it (host, port[, flow, scope]).
py::object Loop::peer(const Conn& c) {
    char host[INET6_ADDRSTRLEN] = "";
    if (c.peer.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&c.peer);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        return py::make_tuple(py::str(host), int(ntohs(a->sin_port)));
    }
    if (c.peer.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&c.peer);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        return py::make_tuple(py::str(host), int(ntohs(a->sin6_port)), ntohl(a->sin6_flowinfo),
                              a->sin6_scope_id);
    }
    return py::none();
}

// A handler of the server's class over `input` with its reply kept in memory,
// made as the standard server makes one but without touching the socket.
// Quiet: its log lines are dropped (a look ahead, not the answer).
py::object Loop::make_handler(const Conn& c, std::string_view input, bool quiet) {
    py::object h = handler_.attr("__new__")(handler_);
    py::setattr(h, "request", py::none());
    py::setattr(h, "connection", py::none());
    py::setattr(h, "client_address", peer(c));
    py::setattr(h, "server", server_);
    py::setattr(h, "rfile", state.buffered_reader(state.bytes_io(py::bytes(input.data(), input.size()))));
    py::setattr(h, "wfile", state.bytes_io());
    if (quiet)
        py::setattr(h, "log_message", state.quiet);
    return h;
}

std::string Loop::collected(py::handle handler) {
    py::object value = handler.attr("wfile").attr("getvalue")();
    return std::string(PyBytes_AS_STRING(value.ptr()), size_t(PyBytes_GET_SIZE(value.ptr())));
}

// ---------------------------------------------------------------------------
// serve_forever.

// Whether the loop may stand in for the standard one: the server and handler
// classes use the standard machinery for everything the loop does itself.
bool loop_fits(py::handle self) {
    py::handle cls = py::type::handle_of(self);
    for (const char* name : {"get_request", "verify_request", "process_request", "finish_request",
                             "shutdown_request", "close_request", "fileno"})
        if (!py::getattr(cls, name).is(py::getattr(state.server_base, name)))
            return false;
    py::object handler = self.attr("RequestHandlerClass");
    for (const char* name : {"setup",
                             "handle",
                             "handle_one_request",
                             "parse_request",
                             "do_POST",
                             "decode_request_content",
                             "report_404",
                             "accept_encodings",
                             "is_rpc_path_valid",
                             "send_response",
                             "send_response_only",
                             "send_header",
                             "end_headers",
                             "flush_headers",
                             "send_error",
                             "version_string",
                             "date_time_string",
                             "log_request",
                             "finish",
                             "MessageClass",
                             "protocol_version",
                             "default_request_version",
                             "aepattern"})
        if (!py::getattr(handler, name).is(py::getattr(state.standard_handler, name)))
            return false;
    return !has_attr(handler, "_dispatch");
}

void serve_forever(py::object self, py::object poll_interval) {
    if (truthy(self.attr("standard_loop")) || !loop_fits(self)) {
        state.server_base.attr("serve_forever")(self, poll_interval);
        return;
    }
    double interval = kForever;
    if (!poll_interval.is_none()) {
        interval = PyFloat_AsDouble(poll_interval.ptr());
        if (interval == -1.0 && PyErr_Occurred())
            throw py::error_already_set();
    }
    py::object is_shut_down = py::getattr(self, "_BaseServer__is_shut_down");
    is_shut_down.attr("clear")();
    // As the standard loop ends: the shutdown request taken, the waiter woken.
    auto finish = [&] {
        py::setattr(self, "_BaseServer__shutdown_request", py::bool_(false));
        is_shut_down.attr("set")();
    };
    try {
        Loop loop(self, interval);
        loop.start();
        loop.run();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// The serving loop's (body bytes held, the most held at once, connections
// waiting for room); None while the server's own loop does not serve.
py::object buffered_bodies(py::object self) {
    auto it = running_loops().find(self.ptr());
    return it == running_loops().end() ? py::none() : it->second->buffered_bodies();
}

} // namespace

void register_endpoint(py::module_& m, ClassBuilder& server) {
    // Also the codec's (marshal.cpp), which runs only once the module has loaded.
    state.xmlrpc_server = cached_import("xmlrpc.server", nullptr);
    state.standard_handler = cached_import("xmlrpc.server", "SimpleXMLRPCRequestHandler");
    state.bytes_io = cached_import("io", "BytesIO");
    state.buffered_reader = cached_import("io", "BufferedReader");
    state.quiet = py::cpp_function([](py::args) {}, py::name("log_message")).release();

    // The largest Content-Length a request may declare; a larger one is answered with 413.
    m.attr("MAX_REQUEST_SIZE") = py::int_(256 * 1024 * 1024);
    // The most bytes of request bodies held at once over all connections.
    m.attr("MAX_BUFFERED_BODIES") = py::int_(256 * 1024 * 1024);

    server.attr("request_queue_size", m.attr("socket").attr("SOMAXCONN"))
        .attr("standard_loop", py::bool_(false))
        .method("serve_forever", &serve_forever, py::arg("poll_interval") = 0.5)
        .method("_buffered_bodies", &buffered_bodies);
}

} // namespace corvane
