// The four process-wide locks. Each is a statically initialised pthread
// mutex that is never destroyed: "open" is only a state flag, so a lock taken
// before load or after unload (static constructors and destructors of other
// units, a thread still running at exit) still excludes and never touches a
// destroyed object.
#include "platform/mutex.h"

#include <pthread.h>

#include <atomic>

namespace lum {
namespace {

struct named_mutex {
    const char *name;
    pthread_mutex_t mutex;
    std::atomic<bool> open;
};

constinit named_mutex g_mutexes[MTX_COUNT] = {
    {"LUM_FCT_GLOBAL_MUTEX", PTHREAD_MUTEX_INITIALIZER, false},
    {"LUM_MEMTBL", PTHREAD_MUTEX_INITIALIZER, false},
    {"LUM_str1_seed", PTHREAD_MUTEX_INITIALIZER, false},
    {"LUM_WritePos", PTHREAD_MUTEX_INITIALIZER, false},
};

bool valid(mutex_id id) { return id >= 0 && id < MTX_COUNT; }

}  // namespace

const char *mutex_name(mutex_id id) { return valid(id) ? g_mutexes[id].name : nullptr; }

void lib_attach() {
    for (auto &m : g_mutexes) m.open.store(true);
}

void lib_detach() {
    for (auto &m : g_mutexes) m.open.store(false);
}

bool mutex_is_open(mutex_id id) { return valid(id) && g_mutexes[id].open.load(); }

named_lock::named_lock(mutex_id id) : id_(id) {
    if (valid(id_)) pthread_mutex_lock(&g_mutexes[id_].mutex);
}

named_lock::~named_lock() {
    if (valid(id_)) pthread_mutex_unlock(&g_mutexes[id_].mutex);
}

namespace {
// Load and unload of the library; 101 is the earliest priority open to us, so
// the locks are marked open before any ordinary static constructor runs.
__attribute__((constructor(101))) void lum_load() { lib_attach(); }
__attribute__((destructor(101))) void lum_unload() { lib_detach(); }
}  // namespace

}  // namespace lum
