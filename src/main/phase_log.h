#pragma once
// Where start-up time goes, for bench/startup_bench.py: when VEXTO_INSTALLER_PHASE_LOG names a file, each
// phase appends "phase NAME BEGIN_MS END_MS THREAD CPU_MS" to it (milliseconds since the program was loaded;
// THREAD is "gui" or "bg"; CPU_MS the processor time of the thread in the phase, which a busy machine does
// not stretch as it stretches the wall time). Unset, nothing is written and a phase costs a few clock reads.

namespace vexto::platform {
class System;
}

namespace vexto::app::phases {

// Opens the log the variable names, if any; the program calls it once, before its first phase ends.
void openLog(platform::System& system);
// Milliseconds since the program was loaded (its static data initialised).
double now();
// Processor time of the calling thread, in milliseconds.
double threadCpu();
// A phase that began at beginMs (with the thread's processor time at cpuMs) and ends now.
void record(const char* name, double beginMs, double cpuMs, bool onGuiThread = true);
// Marks a phase's start; mark.end(name) records it.
struct Mark {
  double wall = now();
  double cpu = threadCpu();
  void end(const char* name, bool onGuiThread = true) const { record(name, wall, cpu, onGuiThread); }
};

// Records the phase from its construction to its destruction.
class Scope {
 public:
  explicit Scope(const char* name, bool onGuiThread = true) : name_(name), onGuiThread_(onGuiThread) {}
  ~Scope() { begin_.end(name_, onGuiThread_); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  const char* name_;
  Mark begin_;
  bool onGuiThread_;
};

}  // namespace vexto::app::phases
