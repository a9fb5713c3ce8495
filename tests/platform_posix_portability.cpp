// Compiles the POSIX platform source as on a system without posix_fadvise, preadv2,
// sched_getaffinity, sched_getcpu and pthread_setaffinity_np (macOS, the BSDs), which
// cannot be built here: the system headers are read first, then every trace of those
// calls is taken away, so that a use the source does not guard fails to compile. The
// object is built and never linked.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#undef POSIX_FADV_SEQUENTIAL
#undef POSIX_FADV_WILLNEED
#undef RWF_NOWAIT
#undef CPU_COUNT
#undef __linux__
#pragma GCC poison posix_fadvise preadv2 sched_getaffinity sched_getcpu pthread_setaffinity_np cpu_set_t

#include "platform/platform_posix.cpp" // NOLINT(bugprone-suspicious-include): the source, compiled as above
