// Which dovrixd publishes a board's topics: each one says so on the retained <base>/instance as
// {"host": …, "pid": …}, and a retained "online" found on <base>/availability at connection is
// judged against it, so that two keepers on one base are told apart from this keeper's own earlier
// run. The judging is pure; the host name and whether a process runs come from the system's file.
#pragma once

#include <functional>
#include <optional>
#include <string>

struct TInstance {
  std::string Host;
  long long Pid = 0;
  // {"host": "pc1", "pid": 4242}
  std::string Json() const;
  // The object Json() writes, members in any order, or nothing for any other text.
  static std::optional<TInstance> Parse(const std::string& json);
};

// Who left "online" retained on <base>/availability.
enum class TRetainedOnline {
  Ours,     // this very process (a broker that kept it across its restart)
  Earlier,  // a dovrixd of this host that runs no more (gone without its last will)
  Another,  // another host, a dovrixd of this host that still runs, or one that did not say
};

// seen: the retained <base>/instance, if any; running(pid) tells whether a dovrixd runs as pid on
// this host.
TRetainedOnline JudgeRetainedOnline(const std::optional<TInstance>& seen, const TInstance& self,
                                    const std::function<bool(long long)>& running);

// This process: the host's short name (up to its first dot) and the process id.
TInstance ThisInstance();
// Whether a dovrixd runs as this process id on this host (a process id taken by another program
// does not count where the system tells the program's name).
bool DovrixdRunning(long long pid);
