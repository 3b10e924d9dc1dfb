// Process-wide objects that are never destroyed, so that a thread still running
// at process exit (an abandoned worker) never meets a destroyed lock or queue.
#pragma once

#include <new>
#include <utility>

namespace vx {

template <class T>
class TvxNoDestructor {
 public:
  template <class... Args>
  explicit TvxNoDestructor(Args&&... args) {
    new (FStorage) T(std::forward<Args>(args)...);
  }
  TvxNoDestructor(const TvxNoDestructor&) = delete;
  TvxNoDestructor& operator=(const TvxNoDestructor&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(FStorage)); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char FStorage[sizeof(T)];
};

}  // namespace vx
