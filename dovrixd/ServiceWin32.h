// TServiceWin32: dovrixd as a Windows service — registering and removing it with the service
// control manager, and, while it runs, what the keeper's loop hears from outside (a stop, a
// pre-shutdown or shutdown, a reload) and tells back (running, stop pending, stopped). The same
// loop runs in a console too, where Ctrl+C, Ctrl+Break and closing the console stop it.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class TServiceWin32 {
 public:
  static constexpr const wchar_t* Name = L"dovrixd";

  enum TRequest { None, Stop, Reload };

  // The keeper's loop: given the service (or console) it runs in, returns its exit code.
  using TBody = std::function<int(TServiceWin32&)>;

  // Runs body as the service the control manager started (StartServiceCtrlDispatcher). False when
  // this process was not started by it (why: the system's text).
  static bool RunService(const TBody& body, int& code, std::string& why);
  // Runs body in this console.
  static int RunConsole(const TBody& body);

  // Registers the service to start with the system as `"<this program>" --service <args>`, run
  // as LocalSystem; stopTimeout: how long its stop may take at a shutdown.
  static bool Install(const std::vector<std::string>& args, std::chrono::seconds stopTimeout,
                      std::string& why);
  // Stops the service when it runs (waiting up to wait for it) and removes it.
  static bool Remove(std::chrono::seconds wait, std::string& why);

  // Waits up to wait for a request from outside; Stop once asked stays.
  TRequest Wait(std::chrono::milliseconds wait);
  // Whether the stop came with the system's shutdown.
  bool ShuttingDown() const { return FShutdown; }
  // Tells the service manager that dovrixd runs and takes its controls.
  void Running();
  // Tells it that the stop goes on (called while the stop waits for the board: each call is a
  // sign of progress).
  void Stopping();
  // The last word: stopped, with dovrixd's exit code, which the service manager keeps and after
  // which it starts the service again. Not after UsageCode or UnfitCode: the same settings would
  // fail again (or be refused again for their rights), or the same board (the log says why), so
  // those are reported as a clean stop that carries the code as the service's own.
  void Stopped(int code);
  static constexpr int UsageCode = 2;
  static constexpr int UnfitCode = 4;  // the board cannot do what the settings ask
  bool AsService() const { return FStatusHandle != nullptr; }

  TServiceWin32(const TServiceWin32&) = delete;
  TServiceWin32& operator=(const TServiceWin32&) = delete;
  ~TServiceWin32();

 private:
  TServiceWin32();
  void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD specific = 0);
  static DWORD WINAPI Control(DWORD control, DWORD type, void* data, void* context);
  static BOOL WINAPI ConsoleControl(DWORD type);
  static void WINAPI ServiceMain(DWORD argc, wchar_t** argv);

  HANDLE FStop;    // manual reset: a stop was asked for
  HANDLE FReload;  // auto reset
  // Set by the control handler's thread, read by the keeper's loop.
  std::atomic<bool> FShutdown{false};
  SERVICE_STATUS_HANDLE FStatusHandle = nullptr;
  SERVICE_STATUS FStatus{};
};
