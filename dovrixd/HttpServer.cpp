// dovrixd's HTTP server over libmicrohttpd's own polling thread (epoll, one thread for every
// client): requests are answered from the server's copy of the state; a command, a wrong token's
// delay and an event stream with nothing new suspend their connection until the command thread or
// the watcher resumes it, so no client ever holds up another.
#include "HttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "Json.h"
#include "MqttTopics.h"
#include "WatchdogFields.h"
#include "WebPage.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Bounds. The request line and headers, and a body, each at most RequestBound bytes; the
// connection's memory (libmicrohttpd's pool: the buffers and the parsed headers) a little more.
constexpr size_t RequestBound = 8 * 1024;
constexpr size_t ConnectionMemory = 32 * 1024;
// With ConnectionMemory at 32 KiB each, 64 open connections hold at most 2 MiB of the library's
// pools.
constexpr unsigned MaxConnections = 64;
// A stream keeps its connection open for as long as its client stays, so eight of them still leave
// 56 of the 64 connections for plain requests.
constexpr size_t MaxEventClients = 8;
// Counts only those waiting: the command being run has already left the queue, so 17 can be
// pending at once.
constexpr size_t MaxQueuedCommands = 16;
// A connection that sends or takes nothing for this long is closed: idle, or a client too slow.
constexpr unsigned IdleSeconds = 10;
// A wrong token is answered after this delay; more than MaxFailures in FailureWindow, and every
// request that needs a token is refused (429) until the window has room again.
constexpr auto FailureDelay = 500ms;
constexpr size_t MaxFailures = 20;
constexpr auto FailureWindow = 60s;
// The event stream says something at least this often, so that a client gone is found.
constexpr auto PingEvery = 15s;
// The link is offline when no poll has been answered for this long; the watcher looks this often.
constexpr auto LinkSilence = 1500ms;
// Also the longest the watcher sleeps. A delayed 401 put in during a sleep is only seen on the
// next round, so keep this no longer than FailureDelay or such answers go out late.
constexpr auto LinkLook = 500ms;
// A kind of refusal is logged at most once in this time, with the count of those left unsaid.
constexpr auto RefusalLogEvery = 10s;

// One request, from its first call to its completion.
struct TRequest {
  MHD_Connection* Connection = nullptr;
  // Gathered over several calls of Handle; it never grows past RequestBound.
  std::string Body;
  bool TooLarge = false;
  // Set once the whole request is in and being acted on, so that a further call of Handle cannot
  // queue the same command twice.
  bool Started = false;
  // An answer made while the connection was suspended (a command's result, a delayed 401).
  std::optional<int> Status;
  std::string Reply;
  // Changed under M together with the suspend or resume call, so that a connection is resumed once
  // for each time it was suspended.
  bool Suspended = false;
  Clock::time_point Until{};  // a delayed answer's time
};

// One event-stream client.
struct TStream {
  MHD_Connection* Connection = nullptr;
  uint64_t Sent = 0;  // the state version last sent
  std::string Out;    // what is still to go out of the event being sent
  // Left at the clock's epoch until the first event goes out; First makes Read send the state
  // before it looks at this.
  Clock::time_point NextPing{};
  bool Suspended = false;
  // Needed beside Sent: a new stream has Sent 0, which equals Version as long as nothing has
  // changed, and would otherwise be sent nothing at the start.
  bool First = true;
  void* Owner = nullptr;  // the server's Impl
};

// Holds a bare pointer to the request. It stays valid because the connection is suspended until
// the command is answered, and a request is deleted only when the library completes it.
struct TCommand {
  TRequest* Request;
  THttpCommand Command;
};

}  // namespace

// What the library's thread, the watcher, the command thread and the session's callbacks share.
// Handle puts commands and delayed answers in, RunCommands and Watch take them out and resume the
// connection, and the library then calls Handle again, which finds the answer in the request.
struct THttpServer::Impl {
  Impl(const THttpSettings& s, TJournal& l, std::function<TKeeperSnapshot()> k)
      : Settings(s), Log(l), Keeper(std::move(k)) {}

  const THttpSettings Settings;
  TJournal& Log;
  const std::function<TKeeperSnapshot()> Keeper;
  // The daemon's options point into these strings, so they are members and are not touched while
  // the daemon runs.
  std::string CertPem, KeyPem;
  // Null until Start succeeds; the destructor then has no connections to resume and nothing to
  // stop.
  MHD_Daemon* Daemon = nullptr;
  // Null until Attach; a command that comes earlier is answered 503.
  TBoardSession* Session = nullptr;

  // Guards the changing state below. It is let go before the keeper, the session or a board
  // operation is called, so a slow board never holds up the clients, nor Polled on the session's
  // thread.
  std::mutex M;
  // One condition for the watcher, the command thread and the hold of a pulse, each with its own
  // predicate. Signal it with notify_all: notify_one could wake a thread that has nothing to do
  // and leave the right one asleep.
  std::condition_variable Wake;
  // Ends the threads and the event streams. Closed, below, ends only the commands: state, metrics
  // and streams are still served after it.
  bool Stop = false;
  bool Closed = false;
  // The session's side.
  std::optional<TPollSnapshot> NewPoll;
  // Empty until the first answered poll, and the link counts as down until then.
  std::optional<Clock::time_point> Answered;
  bool LineGone = false;
  // The server's copy.
  TBoardView View;
  // View as JSON, made when first asked for after a poll (State()), not at every poll.
  std::string StateText;
  // The state without the restart counters, which move with every restart: the streams are
  // woken when this changes, not three times a second for the counters alone. Kept only while
  // there are streams.
  std::string ChangeText;
  // Goes up by one whenever ChangeText changes; each stream compares it with its own Sent.
  uint64_t Version = 0;
  // Call under M. The reference is to a text that Watch clears on its next round, so copy it
  // before unlocking.
  const std::string& State() {
    if (StateText.empty()) StateText = StateJson(View);
    return StateText;
  }
  // With RestartsSent going from 41 to 42 and nothing else new, the text stays the same and no
  // stream is woken. What a woken stream is sent is State(), with the true counters.
  std::string ChangeJson() const {
    TBoardView still = View;
    still.Keep.RestartsSent = still.Keep.RestartsConfirmed = 0;
    return StateJson(still);
  }
  THttpCounters Counters;
  std::set<TStream*> Streams;
  std::set<TRequest*> Delayed;
  std::deque<TCommand> Commands;
  // Times of the wrong tokens, oldest first, since they are added at the back as they happen;
  // Authorized drops them from the front.
  std::deque<Clock::time_point> Failures;
  unsigned Connections = 0;
  struct TRefusal {
    Clock::time_point Last{};
    // Tells a kind never logged from one logged long ago. Last alone cannot: a steady clock may
    // count from the start of the computer, and its zero can then be less than RefusalLogEvery
    // back.
    bool Said = false;
    uint64_t Unsaid = 0;
  };
  std::map<std::string, TRefusal> Refusals;
  bool PlainWarned = false;
  std::thread Watcher, Runner;

  // Under M: a refusal, counted and logged rate-limited.
  void Refused(const std::string& kind, const std::string& text) {
    // Counted even when the log line is held back. Note alone is for what is logged but is no
    // refusal in the counters, such as the library's messages and wrong tokens, which have
    // AuthFailures.
    ++Counters.Refused;
    Note(kind, text);
  }
  void Note(const std::string& kind, const std::string& text) {
    // An entry is made at the first use of a kind and never removed, so kinds must be a few fixed
    // words and never text from a client.
    TRefusal& r = Refusals[kind];
    const auto now = Clock::now();
    // With refusals of one kind at 0, 3, 9 and 12 seconds, the first is logged, the next two are
    // counted, and the one at 12 is logged with "and 2 more". The count is told only when another
    // one comes after the interval.
    if (r.Said && now - r.Last < RefusalLogEvery) {
      ++r.Unsaid;
      return;
    }
    std::string line = "HTTP: " + text;
    if (r.Unsaid) line += " (and " + std::to_string(r.Unsaid) + " more since the last said)";
    r = {now, true, 0};
    Log.Write(TLevel::Warning, line);
  }

  void Watch();
  void RunCommands();
  void RunCommand(const TCommand& c, int& status, std::string& reply);
  MHD_Result Handle(MHD_Connection* c, const char* url, const char* method, const char* upload,
                    size_t* uploadSize, void** state);
  ssize_t Read(TStream* s, char* buf, size_t max);
  bool Authorized(MHD_Connection* c, TRequest* r, bool& limited);
  void ResumeAll();
};

namespace {

// The library copies the body (MUST_COPY), so callers may pass a temporary, as Error does.
// Queueing takes a reference of its own, and the destroy below only gives up ours.
MHD_Result Send(MHD_Connection* c, int status, const std::string& body,
                const char* type = "application/json") {
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(r, "Content-Type", type);
  MHD_add_response_header(r, "Cache-Control", "no-store");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  if (status == 401) MHD_add_response_header(r, "WWW-Authenticate", "Bearer realm=\"dovrixd\"");
  // The 60 seconds match FailureWindow, after which the failures that led to a 429 have run out.
  if (status == 429 || status == 503) MHD_add_response_header(r, "Retry-After", "60");
  const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(status), r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result Error(MHD_Connection* c, int status, const std::string& text) {
  return Send(c, status, ErrorJson(text) + "\n");
}

// Bytes of the request line and headers, as far as libmicrohttpd keeps them.
MHD_Result AddHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  *static_cast<size_t*>(cls) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
  // MHD_YES goes on to the next header; anything else would end the count early and let oversized
  // headers through.
  return MHD_YES;
}

// A file that cannot be opened gives an empty string just as an empty file does; Start takes
// either as unreadable.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The answer to a command, in dovrixctl's JSON.
std::string SwitchedJson(const TSwitched& s, int relay) {
  // Relay numbers start at 1 and the states at 0: relay 3 is read from States[2]. Relay 0 stands
  // for a command to all relays, which has no "on" but tells how many were left alone, or null for
  // none.
  TJson j;
  if (relay) j.Num("relay", relay).Bool("on", s.States[relay - 1]);
  j.Raw("changed", JsonList(s.Changed, s.Changed.size()));
  if (!relay) j.Raw("left_alone", s.Spared ? std::to_string(s.Spared) : "null");
  return j.Raw("relays", JsonList(s.States, s.Count)).Text();
}

// There is no default, so that the compiler can warn when a new TOpStatus has no case here. The
// groups are 404 for what the board does not have, 409 for what its present setup forbids, and 502
// for a board that did not answer as it should.
int StatusOf(TOpStatus s) {
  switch (s) {
    case TOpStatus::Done:
      return 200;
    case TOpStatus::NoSuchRelay:
    case TOpStatus::NoSuchChannel:
      return 404;
    case TOpStatus::WatchdogRelay:
    case TOpStatus::NoRelayFrame:
    case TOpStatus::NoWatchdog:
    case TOpStatus::NotArmed:
    case TOpStatus::NoClock:
    case TOpStatus::BadClock:
      return 409;
    case TOpStatus::NoAnswer:
    case TOpStatus::NotConfirmed:
    case TOpStatus::Malformed:
      return 502;
  }
  return 500;
}

}  // namespace

THttpServer::THttpServer(const THttpSettings& settings, const TBoardNames& names, TJournal& log,
                         std::function<TKeeperSnapshot()> keeper)
    : d(std::make_unique<Impl>(settings, log, std::move(keeper))) {
  // Set before any thread exists, hence without the lock; Watch replaces the other parts of View
  // but never the names.
  d->View.Names = names;
}

THttpServer::~THttpServer() {
  // The order matters. Commands are closed first, which also ends a pulse's hold; the runner is
  // joined so that the command in hand still answers its request; only then are the remaining
  // connections resumed and the daemon stopped.
  CloseCommands();
  {
    std::lock_guard lock(d->M);
    d->Stop = true;
  }
  d->Wake.notify_all();
  if (d->Runner.joinable()) d->Runner.join();
  if (d->Watcher.joinable()) d->Watcher.join();
  if (!d->Daemon) return;
  {
    // Every connection suspended is resumed before the daemon stops; none is suspended again.
    std::lock_guard lock(d->M);
    d->ResumeAll();
  }
  // Called without M: the library completes the open requests while stopping, and those callbacks
  // take the lock themselves.
  MHD_stop_daemon(d->Daemon);
}

// Call under M with Stop set. Streams then end in Read, and delayed requests already carry their
// 401, which goes out early. Waiting commands are not dealt with here but in CloseCommands and
// RunCommands.
void THttpServer::Impl::ResumeAll() {
  for (TStream* s : Streams)
    if (std::exchange(s->Suspended, false)) MHD_resume_connection(s->Connection);
  for (TRequest* r : Delayed)
    if (std::exchange(r->Suspended, false)) MHD_resume_connection(r->Connection);
  Delayed.clear();
}

bool THttpServer::Start(std::string& why) {
  const THttpSettings& s = d->Settings;
  sockaddr_storage address{};
  // A colon occurs in every IPv6 address and in no IPv4 one.
  const bool six = s.Address.find(':') != std::string::npos;
  if (six) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(s.Port));
    if (::inet_pton(AF_INET6, s.Address.c_str(), &a->sin6_addr) != 1) {
      why = "--http: " + s.Address + " is no IPv6 address";
      return false;
    }
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(s.Port));
    if (::inet_pton(AF_INET, s.Address.c_str(), &a->sin_addr) != 1) {
      why = "--http: " + s.Address + " is no IPv4 address";
      return false;
    }
  }
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (six) flags |= MHD_USE_IPv6;
  const bool tls = !s.Cert.empty();
  if (tls) {
    flags |= MHD_USE_TLS;
    d->CertPem = ReadAll(s.Cert);
    d->KeyPem = ReadAll(s.Key);
    // Checked here because the library would only say that the daemon did not start, not which
    // file was at fault.
    if (d->CertPem.empty() || d->KeyPem.empty()) {
      why = "cannot read " + PathText(d->CertPem.empty() ? s.Cert : s.Key);
      return false;
    }
  }
  using TLogger = void (*)(void*, const char*, va_list);
  const TLogger logger = [](void* cls, const char* format, va_list ap) {
    auto* self = static_cast<Impl*>(cls);
    // A longer message is cut to 255 characters. All the library's messages share one kind, so at
    // most one in ten seconds reaches the journal.
    char text[256];
    std::vsnprintf(text, sizeof text, format, ap);
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    std::lock_guard lock(self->M);
    self->Note("library", t);
  };
  using TAccept = MHD_Result (*)(void*, const sockaddr*, socklen_t);
  // The library's own limit is set eight higher, at 72, so that this check is reached first and
  // the refusal is counted and logged. It only looks at the count; the notify callback below
  // changes it.
  const TAccept accept = [](void* cls, const sockaddr*, socklen_t) {
    auto* self = static_cast<Impl*>(cls);
    std::lock_guard lock(self->M);
    if (self->Connections < MaxConnections) return MHD_YES;
    self->Refused("connections",
                  "refused a connection: " + std::to_string(MaxConnections) + " are open already");
    return MHD_NO;
  };
  using TNotify = void (*)(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode);
  const TNotify notify = [](void* cls, MHD_Connection*, void**,
                            MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    std::lock_guard lock(self->M);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
      ++self->Connections;
    else if (self->Connections > 0)
      --self->Connections;
  };
  using TCompleted = void (*)(void*, MHD_Connection*, void**, MHD_RequestTerminationCode);
  // The one place where a request is deleted. It is taken out of Delayed first, under the lock, or
  // the watcher could follow a dangling pointer. The state is null when Handle was never called
  // for the request.
  const TCompleted completed = [](void* cls, MHD_Connection*, void** state,
                                  MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    auto* r = static_cast<TRequest*>(*state);
    if (!r) return;
    {
      std::lock_guard lock(self->M);
      self->Delayed.erase(r);
    }
    delete r;
    *state = nullptr;
  };
  const auto handler = [](void* cls, MHD_Connection* c, const char* url, const char* method,
                          const char*, const char* upload, size_t* uploadSize, void** state) {
    return static_cast<Impl*>(cls)->Handle(c, url, method, upload, uploadSize, state);
  };
  MHD_OptionItem options[] = {
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_CONNECTION_LIMIT, MaxConnections + 8, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory, nullptr},
      {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
      {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
      {MHD_OPTION_HTTPS_MEM_CERT, 0, tls ? const_cast<char*>(d->CertPem.c_str()) : nullptr},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, tls ? const_cast<char*>(d->KeyPem.c_str()) : nullptr},
      {MHD_OPTION_END, 0, nullptr},
  };
  // Entries 6 and 7 are the certificate and the key; without TLS they become end marks. An option
  // added before them moves them, and these indexes must move too.
  if (!tls) options[6] = options[7] = {MHD_OPTION_END, 0, nullptr};
  // The callbacks may run on the library's thread before this returns, so requests can come before
  // Attach has given a session.
  d->Daemon = MHD_start_daemon(
      flags, static_cast<uint16_t>(s.Port), accept, d.get(), handler, d.get(),
      MHD_OPTION_EXTERNAL_LOGGER, logger, d.get(), MHD_OPTION_NOTIFY_CONNECTION, notify, d.get(),
      MHD_OPTION_NOTIFY_COMPLETED, completed, d.get(), MHD_OPTION_ARRAY, options, MHD_OPTION_END);
  if (!d->Daemon) {
    why = "cannot listen on " + s.Listen + (errno ? std::string(": ") + std::strerror(errno) : "") +
          (tls ? " (or the certificate and key do not go together)" : "");
    return false;
  }
  // An IPv6 address needs brackets to set it apart from the port, as in [::1]:8080.
  const std::string where = six ? "[" + s.Address + "]:" + std::to_string(s.Port)
                                : s.Address + ":" + std::to_string(s.Port);
  d->Log.Write(TLevel::Notice, std::string("HTTP: serving on ") + (tls ? "https://" : "http://") +
                                   where + "/" +
                                   (s.Token.empty() ? "; changes need no token" : ""));
  if (!s.Loopback && !tls)
    d->Log.Write(TLevel::Warning,
                 "HTTP: the token goes over plain HTTP on a network address: anyone on the way "
                 "can read it; give http-cert and http-key, or serve through a TLS proxy");
  if (s.Token.empty())
    d->Log.Write(TLevel::Warning,
                 "HTTP: no http-token: every program of this computer may switch the relays");
  return true;
}

void THttpServer::Attach(TBoardSession* session) {
  // Set before the threads start, since both use it without a null check. Call Attach once:
  // assigning to a std::thread that is still running ends the program.
  d->Session = session;
  d->Watcher = std::thread([this] { d->Watch(); });
  d->Runner = std::thread([this] { d->RunCommands(); });
}

void THttpServer::Polled(const TPollSnapshot& poll) {
  // An unanswered poll changes nothing here: the last good one stays in the view, and the link
  // goes offline as Answered grows old.
  if (!poll.Answered) return;
  {
    std::lock_guard lock(d->M);
    d->Answered = Clock::now();
    d->LineGone = false;
    // Replaces a poll the watcher has not taken yet; only the newest counts.
    d->NewPoll = poll;
  }
  d->Wake.notify_all();
}

// Lets the link be shown as offline without waiting for LinkSilence to pass; the next answered
// poll clears it.
void THttpServer::Noted(const TSessionNote& note) {
  if (note.Event != TSessionEvent::LineGone) return;
  {
    std::lock_guard lock(d->M);
    d->LineGone = true;
  }
  d->Wake.notify_all();
}

void THttpServer::CloseCommands() {
  std::lock_guard lock(d->M);
  // Handle looks at Closed under the same lock, so no command can slip into the queue after it is
  // emptied here. A command already running is answered by RunCommands. A second call, as from the
  // destructor, finds nothing to do.
  d->Closed = true;
  for (TCommand& c : d->Commands) {
    c.Request->Status = 503;
    c.Request->Reply = ErrorJson("dovrixd is stopping") + "\n";
    c.Request->Suspended = false;
    MHD_resume_connection(c.Request->Connection);
  }
  d->Commands.clear();
  d->Wake.notify_all();
}

// Once per poll (and every LinkLook): the server's copy made anew from the snapshots; the streams
// woken when it changed, or for their ping; delayed answers let go when due.
void THttpServer::Impl::Watch() {
  std::unique_lock lock(M);
  while (!Stop) {
    // Sleeps until the next look at the link or the earliest delayed answer, whichever comes
    // first; a new poll or Stop ends the sleep sooner.
    auto until = Clock::now() + LinkLook;
    for (TRequest* r : Delayed) until = std::min(until, r->Until);
    Wake.wait_until(lock, until, [&] { return Stop || NewPoll; });
    if (Stop) break;
    std::optional<TPollSnapshot> poll = std::exchange(NewPoll, std::nullopt);
    // With the last answer 1.4 seconds ago the link is up, at 1.6 it is down, unless the line was
    // reported gone before that.
    const bool linkUp = Answered && !LineGone && Clock::now() - *Answered < LinkSilence;
    lock.unlock();
    // The snapshots, each a short lock of its own, away from the server's.
    TKeeperSnapshot keeper = Keeper();
    const TKeepStatus keep = Session->Status();
    lock.lock();
    // On a round without a new poll the old one is kept; only the link and the two status
    // snapshots are renewed.
    if (poll) View.Poll = std::move(poll);
    View.LinkUp = linkUp;
    View.Keep = keep;
    View.Keeper = std::move(keeper);
    StateText.clear();
    if (Streams.empty()) {
      ChangeText.clear();  // made again when a stream comes
    } else if (std::string change = ChangeJson(); change != ChangeText) {
      ChangeText = std::move(change);
      ++Version;
    }
    const auto now = Clock::now();
    // Only suspended streams are resumed. One that is still sending sees the new Version by itself
    // when Read next finds its Out empty.
    for (TStream* s : Streams)
      if (s->Suspended && (s->Sent != Version || now >= s->NextPing)) {
        s->Suspended = false;
        MHD_resume_connection(s->Connection);
      }
    for (auto it = Delayed.begin(); it != Delayed.end();) {
      if ((*it)->Until > now) {
        ++it;
        continue;
      }
      (*it)->Suspended = false;
      MHD_resume_connection((*it)->Connection);
      it = Delayed.erase(it);
    }
  }
}

void THttpServer::Impl::RunCommands() {
  std::unique_lock lock(M);
  for (;;) {
    Wake.wait(lock, [&] { return Stop || Closed || !Commands.empty(); });
    // Commands still queued are not run: CloseCommands answers them with 503.
    if (Stop || Closed) return;
    const TCommand c = Commands.front();
    Commands.pop_front();
    // Unlocked while the board works, so that clients are served meanwhile, and because the hold
    // of a pulse takes M itself and would otherwise deadlock.
    lock.unlock();
    int status = 500;
    std::string reply;
    RunCommand(c, status, reply);
    lock.lock();
    // The answer must be in place before the resume, as the library then calls Handle again and
    // that call looks for Status.
    c.Request->Status = status;
    c.Request->Reply = reply + "\n";
    c.Request->Suspended = false;
    MHD_resume_connection(c.Request->Connection);
  }
}

void THttpServer::Impl::RunCommand(const TCommand& queued, int& status, std::string& reply) {
  const THttpCommand& c = queued.Command;
  // Asked of the keeper now and not read from View, which is as old as the last round and could
  // miss a watchdog armed since.
  const uint8_t kept = Keeper().Watchdog.Relay;
  if ((c.Kind == THttpCommand::Switch || c.Kind == THttpCommand::Pulse) && c.Relay == kept) {
    status = 409;
    reply = ErrorJson("relay " + std::to_string(kept) +
                      " is driven by the armed watchdog and is left alone");
    return;
  }
  TBoardOps ops(*Session);
  const auto failed = [&](const auto& r) {
    status = StatusOf(r.Status);
    reply = ErrorJson(OpFailureText(r.Status, r.Info, r.Detail, c.Relay));
  };
  switch (c.Kind) {
    case THttpCommand::Switch:
    case THttpCommand::AllOff: {
      const auto r = ops.Switch(c.Relay, c.Action);
      if (!r.Ok()) return failed(r);
      status = 200;
      reply = SwitchedJson(r.Value, c.Relay);
      return;
    }
    case THttpCommand::Pulse: {
      // The hold is a wait on Wake instead of a sleep, so that closing ends it at once and the
      // operation can go on to its end. Other wake-ups do not shorten it.
      const auto r = ops.Pulse(c.Relay, c.Hold, nullptr, [this](std::chrono::milliseconds hold) {
        std::unique_lock lock(M);
        Wake.wait_for(lock, hold, [this] { return Stop || Closed; });
      });
      if (!r.Ok()) return failed(r);
      status = 200;
      reply = TJson()
                  .Num("relay", c.Relay)
                  .Num("pulse_ms", c.Hold.count())
                  .Raw("during", JsonList(r.Value.During.States, r.Value.During.Count))
                  .Raw("relays", JsonList(r.Value.After.States, r.Value.After.Count))
                  .Text();
      return;
    }
    case THttpCommand::SyncClock: {
      const auto r = ops.SyncClock();
      if (!r.Ok()) return failed(r);
      status = 200;
      reply = TJson().Str("clock", ClockText(r.Value, 'T')).Text();
      return;
    }
  }
}

// Under M. limited: refused for the rate of failures.
bool THttpServer::Impl::Authorized(MHD_Connection* c, TRequest*, bool& limited) {
  // Called only when a token is set. A wrong token is noted with the client's address, and the
  // caller delays the answer.
  limited = false;
  const auto now = Clock::now();
  while (!Failures.empty() && now - Failures.front() > FailureWindow) Failures.pop_front();
  // Comes before the token is looked at, so a right token is refused too while the window is full.
  // Refused requests are not added: with 20 failures at seconds 0 to 19, a request at 30 gets 429,
  // and just after 60 the oldest drops out and tokens are checked again.
  if (Failures.size() >= MaxFailures) {
    limited = true;
    Refused("rate",
            "refused a request: " + std::to_string(MaxFailures) + " wrong tokens within a minute");
    return false;
  }
  const char* header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization");
  if (BearerMatches(header ? header : "", Settings.Token)) return true;
  Failures.push_back(now);
  ++Counters.AuthFailures;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  char from[INET6_ADDRSTRLEN] = "?";
  if (info && info->client_addr) {
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, from, sizeof from);
    else if (a->sa_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, from,
                  sizeof from);
  }
  Note("token", std::string(header ? "a wrong token" : "no token") + " from " + from);
  return false;
}

// The library calls this several times for one request: once with the headers, once for each piece
// of the body, once with no upload left, and again after a resume. The TRequest in *state carries
// what is known from one call to the next.
MHD_Result THttpServer::Impl::Handle(MHD_Connection* c, const char* url, const char* method,
                                     const char* upload, size_t* uploadSize, void** state) {
  auto* r = static_cast<TRequest*>(*state);
  if (!r) {
    r = new TRequest;
    r->Connection = c;
    *state = r;
    // For GET /api/state with the single header "Host: box" this is 10 + 3 + 12 = 25, and
    // AddHeader adds 4 + 3 + 4 = 11, which makes 36.
    size_t size = std::strlen(url) + std::strlen(method) + 12;
    MHD_get_connection_values(c, MHD_HEADER_KIND, AddHeader, &size);
    std::lock_guard lock(M);
    ++Counters.Requests;
    if (size > RequestBound) {
      Refused("size", "refused a request whose headers are larger than 8 KiB");
      return Error(c, 431, "the request line and headers take at most 8 KiB");
    }
    const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
    // Refuses a large body before it is sent. A number too big for the type comes back as the
    // largest value and is refused as well; a chunked body has no length and is caught while it is
    // gathered.
    if (length && std::strtoull(length, nullptr, 10) > RequestBound) {
      Refused("size", "refused a request whose body is larger than 8 KiB");
      return Error(c, 413, "the body takes at most 8 KiB");
    }
    return MHD_YES;
  }
  if (*uploadSize) {
    // With 8000 bytes held, a piece of 300 would make 8300, over the 8192 allowed, and is dropped.
    // The pieces are still taken to the end, and the 413 follows once the body is complete.
    if (r->Body.size() + *uploadSize > RequestBound)
      r->TooLarge = true;
    else
      r->Body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  std::unique_lock lock(M);
  // The call after a resume: the answer was left here by RunCommands or CloseCommands, or is the
  // 401 set below before its delay.
  if (r->Status) {
    const int status = *r->Status;
    const std::string reply = r->Reply;
    lock.unlock();
    return Send(c, status, reply);
  }
  if (r->Started) return MHD_YES;  // still suspended, or resumed before its answer
  r->Started = true;
  if (r->TooLarge) {
    Refused("size", "refused a request whose body is larger than 8 KiB");
    lock.unlock();
    return Error(c, 413, "the body takes at most 8 KiB");
  }
  const std::string path = url;
  const std::string verb = method;
  const bool page = path == "/" || path == "/index.html";
  // Reads on loopback are open; changes, and everything on a network address but the page
  // (which holds no data of the board), need the token.
  const bool needsToken = !Settings.Token.empty() && !page &&
                          (verb != "GET" && verb != "HEAD" ? true : !Settings.Loopback);
  if (needsToken) {
    bool limited = false;
    if (!Authorized(c, r, limited)) {
      if (limited) {
        lock.unlock();
        return Error(c, 429, "too many wrong tokens; try again later");
      }
      r->Status = 401;
      r->Reply = ErrorJson("a valid token is needed: Authorization: Bearer <token>") + "\n";
      // Once Stop is set the watcher no longer lets delayed answers go, and a connection suspended
      // now could stay so while the daemon stops; the 401 is sent without its delay.
      if (Stop) {
        lock.unlock();
        return Send(c, 401, r->Reply);
      }
      r->Until = Clock::now() + FailureDelay;
      r->Suspended = true;
      Delayed.insert(r);
      // Suspended while M is held, so that the watcher cannot resume the connection before it is
      // suspended.
      MHD_suspend_connection(c);
      Wake.notify_all();
      return MHD_YES;
    }
  }
  if (verb == "GET" || verb == "HEAD") {
    if (page) {
      lock.unlock();
      // The page is not copied (PERSISTENT), so WebPage() must return text that stays in place
      // while responses use it.
      MHD_Response* resp = MHD_create_response_from_buffer(
          WebPage().size(), const_cast<char*>(WebPage().data()), MHD_RESPMEM_PERSISTENT);
      MHD_add_response_header(resp, "Content-Type", "text/html; charset=utf-8");
      MHD_add_response_header(resp, "Cache-Control", "no-store");
      MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
      MHD_add_response_header(resp, "X-Frame-Options", "DENY");
      MHD_add_response_header(resp, "Referrer-Policy", "no-referrer");
      // The page has to carry its scripts and styles inline and its images as data: URLs, and may
      // fetch only from this server; a file from elsewhere would be blocked by the browser.
      MHD_add_response_header(resp, "Content-Security-Policy",
                              "default-src 'none'; script-src 'unsafe-inline'; style-src "
                              "'unsafe-inline'; connect-src 'self'; img-src data:");
      const MHD_Result ok = MHD_queue_response(c, 200, resp);
      MHD_destroy_response(resp);
      return ok;
    }
    if (path == "/api/state") {
      const std::string text = State();
      lock.unlock();
      return Send(c, 200, text + "\n");
    }
    if (path == "/metrics") {
      // A copy, because the number of streams is not kept in Counters but taken from the set at
      // each request.
      THttpCounters counters = Counters;
      counters.EventClients = static_cast<int>(Streams.size());
      const std::string text = MetricsText(View, counters);
      lock.unlock();
      return Send(c, 200, text, "text/plain; version=0.0.4; charset=utf-8");
    }
    if (path == "/api/events") {
      if (Streams.size() >= MaxEventClients || Stop) {
        Refused("events", "refused an event stream: " + std::to_string(MaxEventClients) +
                              " clients have one already");
        lock.unlock();
        return Error(c, 503, "too many event streams");
      }
      auto* s = new TStream;
      s->Connection = c;
      // What the stream is sent first is what the next change is measured against.
      if (Streams.empty()) ChangeText = ChangeJson();
      // From here the watcher sees the stream, but leaves it alone as long as it is not suspended,
      // and Read does that only once the response is running.
      Streams.insert(s);
      // Must be unlocked before the response is queued or destroyed: the callback that frees the
      // stream takes M.
      lock.unlock();
      s->Owner = this;
      MHD_Response* resp = MHD_create_response_from_callback(
          MHD_SIZE_UNKNOWN, 4096,
          [](void* cls, uint64_t, char* buf, size_t max) -> ssize_t {
            auto* stream = static_cast<TStream*>(cls);
            return static_cast<Impl*>(stream->Owner)->Read(stream, buf, max);
          },
          s,
          [](void* cls) {
            auto* stream = static_cast<TStream*>(cls);
            auto* self = static_cast<Impl*>(stream->Owner);
            {
              std::lock_guard lock(self->M);
              self->Streams.erase(stream);
            }
            delete stream;
          });
      MHD_add_response_header(resp, "Content-Type", "text/event-stream; charset=utf-8");
      MHD_add_response_header(resp, "Cache-Control", "no-store");
      MHD_add_response_header(resp, "X-Accel-Buffering", "no");
      const MHD_Result ok = MHD_queue_response(c, 200, resp);
      // Gives up our reference. The stream is freed with the last one, which is when its
      // connection ends, or right here if queueing failed.
      MHD_destroy_response(resp);
      return ok;
    }
    lock.unlock();
    return Error(c, 404, "nothing here");
  }
  if (verb != "POST") {
    lock.unlock();
    return Error(c, 405, "use GET or POST");
  }
  int status = 400;
  std::string why;
  const std::optional<THttpCommand> command = HttpCommand(path, r->Body, status, why);
  if (!command) {
    lock.unlock();
    return Error(c, status, why);
  }
  if (!Session || Closed) {
    lock.unlock();
    return Error(c, 503, Closed ? "dovrixd is stopping" : "the board is not open yet");
  }
  // The queue is bounded because each waiting command also holds a connection, and the commands
  // are run one at a time.
  if (Commands.size() >= MaxQueuedCommands) {
    Refused("commands",
            "refused a command: " + std::to_string(MaxQueuedCommands) + " are waiting already");
    lock.unlock();
    return Error(c, 503, "too many commands are waiting");
  }
  // Queued and suspended under one lock: the command thread cannot take the command, answer it and
  // resume the connection before the suspend below.
  Commands.push_back({r, *command});
  r->Suspended = true;
  MHD_suspend_connection(c);
  Wake.notify_all();
  return MHD_YES;
}

// The event stream: the state at once and at every change, a comment line now and then; with
// nothing to say the connection is suspended until the watcher has something.
ssize_t THttpServer::Impl::Read(TStream* s, char* buf, size_t max) {
  std::lock_guard lock(M);
  if (Stop) return MHD_CONTENT_READER_END_OF_STREAM;
  const auto now = Clock::now();
  // An event longer than the buffer goes out over several calls: 10000 bytes at 4096 a call are
  // 4096, 4096 and 1808. A new state waits until Out is empty, so events never mix.
  if (s->Out.empty()) {
    // Versions in between are skipped: a slow client with Sent 5 finds Version 8 and gets one
    // event with the newest state.
    if (s->Sent != Version || s->First) {
      if (s->First) s->Out = "retry: 2000\n";
      s->First = false;
      s->Sent = Version;
      s->Out += "event: state\ndata: " + State() + "\n\n";
    } else if (now >= s->NextPing) {
      s->Out = ": ping\n\n";
    } else {
      // Returning 0 without suspending would have the library ask again and again. As M is held,
      // no change can come between the check above and the suspend and be missed.
      s->Suspended = true;
      MHD_suspend_connection(s->Connection);
      return 0;
    }
    // Counted from the last event of either kind, so a stream whose state keeps changing gets no
    // pings.
    s->NextPing = now + PingEvery;
  }
  const size_t n = std::min(max, s->Out.size());
  std::memcpy(buf, s->Out.data(), n);
  s->Out.erase(0, n);
  return static_cast<ssize_t>(n);
}
