/*
 * Defines the shared error by which callers recognise a lock held elsewhere.
 */
#include "store/lock.h"

namespace kelvo::launcher {

const Error ErrAlreadyRunning = Error::New("outro lançador já está rodando nesta base");

}  // namespace kelvo::launcher
