#pragma once
// Where start-up time goes, for bench/startup_bench.py: when VEXTO_INSTALLER_PHASE_LOG names a file, each
// phase appends "phase NAME BEGIN_MS END_MS THREAD" to it (milliseconds since the program was loaded; THREAD
// is "gui" or "bg"). Unset, nothing is written and a phase costs two clock reads.

namespace vexto::app::phases {

// Milliseconds since the program was loaded (its static data initialised).
double now();
// A phase that began at beginMs and ends now.
void record(const char* name, double beginMs, bool onGuiThread = true);

// Records the phase from its construction to its destruction.
class Scope {
 public:
  explicit Scope(const char* name, bool onGuiThread = true)
      : name_(name), begin_(now()), onGuiThread_(onGuiThread) {}
  ~Scope() { record(name_, begin_, onGuiThread_); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  const char* name_;
  double begin_;
  bool onGuiThread_;
};

}  // namespace vexto::app::phases
