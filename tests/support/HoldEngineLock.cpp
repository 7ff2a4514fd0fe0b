// Preloaded into a program under test (LD_PRELOAD) to hold it inside the embedded Firebird engine
// while the engine holds one of its process-shared mutexes, the ones that live in the lock files
// every local Firebird user of the machine shares.
//
//   QUORBEL_HOLD_LOCK_IN  a part of the name of the lock file whose mutex is held (fb12_trace, ...)
//   QUORBEL_HOLD_FOLDER   where the program says that it holds the mutex (a file "held", which
//                         names the thread: "main" or "other") and where the test lets it go on (a
//                         file "release")
//
// The first thread that locks such a mutex, and only the first, waits with it locked until
// "release" appears. Nothing here may take a lock of its own or allocate: it runs inside
// pthread_mutex_lock.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using LockFunction = int (*)(pthread_mutex_t*);

thread_local bool inside = false;
std::atomic<bool> holding{false};

// glibc's flag for a mutex shared between processes.
constexpr int kProcessShared = 128;

// Whether the address lies in a mapping of a file whose name contains `part`, from
// /proc/self/maps read with plain system calls.
bool inMappingOf(const void* address, const char* part) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  char buffer[8192];
  char line[1024];
  std::size_t length = 0;
  bool found = false;
  ssize_t got;
  while (!found && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got && !found; ++i) {
      if (buffer[i] != '\n') {
        if (length + 1 < sizeof line) line[length++] = buffer[i];
        continue;
      }
      line[length] = '\0';
      length = 0;
      unsigned long start = 0;
      unsigned long end = 0;
      if (std::sscanf(line, "%lx-%lx", &start, &end) == 2 && where >= start && where < end)
        found = std::strstr(line, part) != nullptr;
    }
  }
  ::close(fd);
  return found;
}

bool exists(const char* folder, const char* name) {
  char path[4096];
  std::snprintf(path, sizeof path, "%s/%s", folder, name);
  return ::access(path, F_OK) == 0;
}

void writeFile(const char* folder, const char* name, const char* text) {
  char path[4096];
  char partial[4096];
  std::snprintf(path, sizeof path, "%s/%s", folder, name);
  std::snprintf(partial, sizeof partial, "%s/%s.partial", folder, name);
  const int fd = ::open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, text, std::strlen(text)) < 0) {
    // The test then sees an empty file.
  }
  ::close(fd);
  ::rename(partial, path);
}

void holdIfAsked(pthread_mutex_t* mutex) {
  if ((mutex->__data.__kind & kProcessShared) == 0 || holding.load()) return;
  const char* part = std::getenv("QUORBEL_HOLD_LOCK_IN");
  const char* folder = std::getenv("QUORBEL_HOLD_FOLDER");
  if (part == nullptr || folder == nullptr || !inMappingOf(mutex, part)) return;
  if (holding.exchange(true)) return;
  const bool mainThread = ::syscall(SYS_gettid) == ::getpid();
  writeFile(folder, "held", mainThread ? "main" : "other");
  const timespec step{0, 10 * 1000 * 1000};
  while (!exists(folder, "release")) ::nanosleep(&step, nullptr);
}

}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  // Without a function-local static, whose guard could lock a mutex itself.
  static std::atomic<LockFunction> nextLock{nullptr};
  LockFunction next = nextLock.load();
  if (next == nullptr) {
    next = reinterpret_cast<LockFunction>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    nextLock.store(next);
  }
  const int result = next(mutex);
  if (result == 0 && !inside) {
    inside = true;
    holdIfAsked(mutex);
    inside = false;
  }
  return result;
}
