#pragma once

namespace kelvo::testutil {

// True while a process with this id exists and has not ended (a zombie
// counts as ended).
bool ProcessAlive(int pid);

// Ends the process with this id at once: for one that a test's child
// started and left behind.
void KillProcess(int pid);

// An inheritable pipe, for checking that a child did not receive handles of
// the test process: after the child started, close the writing end here and
// ask whether some other process still holds it.
class InheritProbe {
 public:
  InheritProbe();
  ~InheritProbe();
  InheritProbe(const InheritProbe&) = delete;
  InheritProbe& operator=(const InheritProbe&) = delete;

  void CloseWriteEnd();
  bool WriteEndHeldElsewhere() const;

 private:
  long long read_ = -1, write_ = -1;
};

}  // namespace kelvo::testutil
