/*
 * Keeps two sets of raw-pointer links consistent: the owner's list with its back pointer, and
 * free-notification entries that are stored on both sides. A change to either kind edits both
 * ends, so a destructor can take its links apart whichever component goes first. Insertions and
 * removals are announced through Notification, which runs down the owned tree.
 */
#include "dbengine/dataset/Component.h"

#include <algorithm>

namespace vdb {

namespace {

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Tell every component that asked; each removes its own entry in return.
  while (!FFreeNotifies.empty()) {
    // Both entries go before the callback runs, so the RemoveFreeNotification it makes finds
    // nothing left and the loop shrinks on each pass.
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Erase(other->FFreeNotifies, this);
    other->Notification(this, opRemove);
  }
  while (!FComponents.empty()) delete FComponents.back();  // each removes itself from the list
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(component);
    component->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Erase(FFreeNotifies, component);
  Erase(component->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) RemoveFreeNotification(component);
  // Passed on to the owned components, last first; the list may shrink while it runs.
  for (size_t i = FComponents.size(); i-- > 0;) {
    if (i >= FComponents.size()) continue;
    if (FComponents[i] != component) FComponents[i]->Notification(component, operation);
  }
}

void TComponent::InsertComponent(TComponent* component) {
  FComponents.push_back(component);
  component->FOwner = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  // Announced while the component is still listed and still has its owner; Notification skips it
  // by comparing pointers.
  Notification(component, opRemove);
  Erase(FComponents, component);
  component->FOwner = nullptr;
}

}  // namespace vdb
