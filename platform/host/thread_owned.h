#pragma once
// An object of each thread, made on the thread's first use and deleted
// when the thread ends, kept under a key of the thread library. A
// thread_local with a destructor has the C library register that
// destructor on its first use, and the library ends the process when it
// finds no memory to; a key's first use that finds none answers null, and
// the caller answers out of memory.
#include <pthread.h>

#include <new>

namespace zor::standin {

template <typename T>
class ThreadOwned {
 public:
  ThreadOwned() noexcept { made_ = pthread_key_create(&key_, &Delete) == 0; }
  // The key stays the process's: threads still running keep their objects.
  ~ThreadOwned() = default;
  ThreadOwned(const ThreadOwned&) = delete;
  ThreadOwned& operator=(const ThreadOwned&) = delete;

  // This thread's object, made now when it has none; null when there is
  // no memory for it.
  T* Get() noexcept {
    if (!made_) return nullptr;
    if (void* mine = pthread_getspecific(key_)) return static_cast<T*>(mine);
    T* mine = new (std::nothrow) T();
    if (mine == nullptr) return nullptr;
    if (pthread_setspecific(key_, mine) != 0) {
      delete mine;
      return nullptr;
    }
    return mine;
  }

 private:
  static void Delete(void* mine) noexcept { delete static_cast<T*>(mine); }
  pthread_key_t key_{};
  bool made_ = false;
};

}  // namespace zor::standin
