// Counted interfaces: objects that cross threads carry an atomic reference
// count and are freed by whoever drops the last reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace vx {

// The basic interface every counted interface derives from.
class IvxUnknown {
 public:
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  ~IvxUnknown() = default;
};

// Implements the count. The count starts at 0; the first TvxRef takes it to 1.
// Bit 31 marks an object that is being destroyed.
class TvxInterfacedObject {
 public:
  TvxInterfacedObject() = default;
  TvxInterfacedObject(const TvxInterfacedObject&) = delete;
  TvxInterfacedObject& operator=(const TvxInterfacedObject&) = delete;
  virtual ~TvxInterfacedObject() = default;

  int32_t RefCount() const { return FRefCount.load() & 0x7FFFFFFF; }

 protected:
  int32_t DoAddRef() { return ++FRefCount; }
  int32_t DoRelease() {
    const int32_t count = --FRefCount;
    if (count == 0) {
      int32_t expected = 0;
      while (!FRefCount.compare_exchange_weak(expected, INT32_MIN)) {
        if ((expected & 0x7FFFFFFF) != 0) return expected;
      }
      delete this;
    }
    return count;
  }

  std::atomic<int32_t> FRefCount{0};
};

// Declares the two counting operations of IvxUnknown through TvxInterfacedObject.
#define VX_IMPLEMENT_REFCOUNT                             \
  int32_t _AddRef() override { return DoAddRef(); }      \
  int32_t _Release() override { return DoRelease(); }

// An owning reference to a counted interface or object.
template <class T>
class TvxRef {
 public:
  TvxRef() = default;
  TvxRef(std::nullptr_t) {}
  explicit TvxRef(T* object) : FObject(object) {
    if (FObject) FObject->_AddRef();
  }
  TvxRef(const TvxRef& other) : TvxRef(other.FObject) {}
  TvxRef(TvxRef&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
  template <class U>
  TvxRef(const TvxRef<U>& other) : TvxRef(other.get()) {}
  ~TvxRef() { reset(); }

  TvxRef& operator=(TvxRef other) noexcept {
    std::swap(FObject, other.FObject);
    return *this;
  }

  void reset() {
    if (T* object = std::exchange(FObject, nullptr)) object->_Release();
  }
  T* get() const { return FObject; }
  T* operator->() const { return FObject; }
  T& operator*() const { return *FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  friend bool operator==(const TvxRef& a, const TvxRef& b) { return a.FObject == b.FObject; }

 private:
  T* FObject = nullptr;
};

// Creates a counted object and hands out the first reference.
template <class T, class... Args>
TvxRef<T> MakeRef(Args&&... args) {
  return TvxRef<T>(new T(std::forward<Args>(args)...));
}

}  // namespace vx
