// Gives a plain object a counted interface, so that it can travel through queues between
// threads and be freed by whoever drops the last reference. The count is atomic; the object
// is not guarded, so whoever holds it uses it on one thread at a time.
#pragma once

#include <memory>
#include <utility>

#include "uses/VX.Interfaces.h"

namespace vx {

// How a wrapper makes the default object it wraps in place of none. Types whose default is
// not their constructor without arguments declare an overload next to them, found by
// argument-dependent lookup (the JSON layer makes an empty object).
template <class T>
std::unique_ptr<T> MakeDefaultObject(T*) {
  return std::make_unique<T>();
}

template <class T>
class IvxInterfaceObjectWrapper : public IvxUnknown {
 public:
  // Lends the object for as long as the wrapper lives; null after TakeObject.
  virtual T* GetObject() = 0;
  // Moves the object out; the wrapper holds none afterwards.
  virtual std::unique_ptr<T> TakeObject() = 0;

 protected:
  ~IvxInterfaceObjectWrapper() = default;
};

template <class T>
using TvxObjectWrapperRef = TvxRef<IvxInterfaceObjectWrapper<T>>;

template <class T>
class TvxInterfaceObjectWrapper final : public TvxInterfacedObject,
                                        public IvxInterfaceObjectWrapper<T> {
 public:
  VX_IMPLEMENT_REFCOUNT

  // Wraps a new default object.
  TvxInterfaceObjectWrapper() : FObject(MakeDefault()) {}
  // Wraps `value`, or a new default object when it is null.
  explicit TvxInterfaceObjectWrapper(std::unique_ptr<T> value)
      : FObject(value ? std::move(value) : MakeDefault()) {}

  // A counted reference to a new wrapper of `value` (a new default object when null).
  static TvxObjectWrapperRef<T> Wrap(std::unique_ptr<T> value = nullptr) {
    return TvxObjectWrapperRef<T>(new TvxInterfaceObjectWrapper(std::move(value)));
  }

  // The object of `value`, or null when `value` is null.
  static T* GetObjectSafe(const TvxObjectWrapperRef<T>& value) {
    if (!value) return nullptr;
    const TvxObjectWrapperRef<T> hold = value;
    return hold->GetObject();
  }

  T* GetObject() override { return FObject.get(); }
  std::unique_ptr<T> TakeObject() override { return std::move(FObject); }

 private:
  static std::unique_ptr<T> MakeDefault() { return MakeDefaultObject(static_cast<T*>(nullptr)); }

  std::unique_ptr<T> FObject;
};

}  // namespace vx
