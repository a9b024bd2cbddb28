// The library's four process-wide named locks, created at load and closed at
// unload. Each excludes every other holder of the same name within the
// process; waits have no time limit.
#pragma once

namespace lum {

enum mutex_id { MTX_FCT, MTX_MEMTBL, MTX_SEED, MTX_WRITEPOS, MTX_COUNT };

// Names, in creation order: "LUM_FCT_GLOBAL_MUTEX", "LUM_MEMTBL",
// "LUM_str1_seed", "LUM_WritePos".
const char *mutex_name(mutex_id id);

// Library load and unload (process attach and detach).
void lib_attach();
void lib_detach();
bool mutex_is_open(mutex_id id);

class named_lock {
public:
    explicit named_lock(mutex_id id);
    ~named_lock();
    named_lock(const named_lock &) = delete;
    named_lock &operator=(const named_lock &) = delete;

private:
    mutex_id id_;
};

}  // namespace lum
