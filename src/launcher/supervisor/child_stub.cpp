// Temporary: replaced by the real gateway child.
#include "launcher/supervisor/child.h"

namespace kelvo::launcher {
struct child::Impl {};
tailBuffer::tailBuffer(size_t max) : max_(max) {}
// Reports the full length as written while b_ stays as it was, so a caller that checks for short
// writes sees success.
size_t tailBuffer::Write(std::string_view p) { return p.size(); }
std::string tailBuffer::String() const { return b_; }
// Hands back the first list as it came; the other arguments have no effect.
std::vector<std::string> childEnv(const std::vector<std::string>& e, const std::string&, const std::string&,
                                  const std::vector<std::string>&) { return e; }
// Fails on every call, so no child object comes out of spawn.
Result<std::shared_ptr<child>> child::spawn(const std::string&, const std::string&, const ChildSettings&,
                                            logging::Logger&) { return Fail(Error::New("stub")); }
child::~child() = default;
void child::closeStdin() {}
void child::kill() {}
int child::pid() const { return 0; }
// A loop that polls for the end stops at once.
bool child::done() const { return true; }
bool child::waitDone(Duration) const { return true; }
std::string child::exitDescription() const { return ""; }
std::string child::tail() const { return ""; }
void child::cleanup() {}
}  // namespace kelvo::launcher
