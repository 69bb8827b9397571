// TComponent: the owned-object tree of the dataset library. An owner frees the components it owns in
// its destructor, the last added first; a component has a Name (may be empty) and tells other
// components that asked for it (FreeNotification) that it goes away, by Notification(this, opRemove),
// before its owned components are freed.
//
// Ownership: the owner holds its components by raw pointer and deletes them; deleting a component
// yourself removes it from its owner first. A component must be created with new when it has an
// owner. One thread at a time.
//
// Notification runs on the owner for every component inserted into or removed from it, and the
// owner passes it on to all components it owns (so siblings hear of each other). During the base
// destructor a derived part no longer exists: derived classes release their links in their own
// destructors.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Types.h"

namespace vdb {

using platform::String;

enum TOperation : uint8_t { opInsert, opRemove };

class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const String& GetName() const { return FName; }
  virtual void SetName(const String& name) { FName = name; }
  TComponent* GetOwner() const { return FOwner; }
  int32_t GetComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* GetComponent(int32_t index) const { return FComponents.at(static_cast<size_t>(index)); }
  // True from Destroying or the start of the destructor on.
  bool IsDestroying() const { return FDestroying; }
  // Marks the component as going away; a derived destructor calls it first, before it closes.
  void Destroying() { FDestroying = true; }

  // component hears Notification(this, opRemove) when this one is destroyed (and the reverse).
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  String FName;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  bool FDestroying = false;
};

}  // namespace vdb
