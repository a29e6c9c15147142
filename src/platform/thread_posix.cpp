#include <pthread.h>

#include <memory>

#include "platform/sys_error.h"
#include "platform/thread.h"

namespace kelvo::platform {
namespace {

void* runWork(void* arg) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
  (*work)();
  return nullptr;
}

}  // namespace

Status StartDetachedThread(std::function<void()> work) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return Fail(SysError("pthread_attr_init", rc));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Handed over before the start: the thread may be done with it before
  // pthread_create returns.
  auto* handed = new std::function<void()>(std::move(work));
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, runWork, handed);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handed;
    return Fail(SysError("pthread_create", rc));
  }
  return Ok();
}

}  // namespace kelvo::platform
