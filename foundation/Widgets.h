// Widgets: the small component model that the text object translates.
//
// It mirrors what form translation needs of a visual component library: components with a Name and
// a Tag, owned by a form in creation order; controls with a caption and a hint; panels that parent
// other controls; list views with tagged columns; main menus with items. The player's front end
// implements its windows over these classes. A form owns every component made with Add; a panel's
// children, a menu's items and a menu item's sub-items are links to components the form owns.
// Used on the user-interface thread only.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/Types.h"

namespace brv {

using platform::Integer;
using platform::String;

class TComponent {
 public:
  TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent() = default;

  String Name;
  Integer Tag = 0;
};

class TControl : public TComponent {
 public:
  String Caption;
  String Hint;
};

class TButton : public TControl {};
class TJvTransparentButton : public TControl {};
class TLabel : public TControl {};
class TJvLabel : public TControl {};
class TMemo : public TControl {
 public:
  String Text;
};
class TRadioButton : public TControl {};
class TAdvOfficeRadioButton : public TControl {};
class TCheckBox : public TControl {};
class TAdvOfficeCheckBox : public TControl {};
class TAdvGlowButton : public TControl {};
class TGroupBox : public TControl {};

class TPanel : public TControl {
 public:
  std::vector<TControl*> Controls;  // child controls, not owned
};

struct TListColumn {
  Integer Tag = 0;
  String Caption;
};

class TListView : public TControl {
 public:
  std::vector<TListColumn> Columns;
};

class TMenuItem : public TComponent {
 public:
  String Caption;
  String Hint;
  std::vector<TMenuItem*> Items;  // sub-items, not owned
};

class TMainMenu : public TComponent {
 public:
  std::vector<TMenuItem*> Items;  // top-level items, not owned
};

class TForm : public TControl {
 public:
  // Makes a component owned by the form, appended to its component list.
  template <class T>
  T* Add(String name = String(), Integer tag = 0) {
    auto component = std::make_unique<T>();
    T* raw = component.get();
    raw->Name = std::move(name);
    raw->Tag = tag;
    components_.push_back(std::move(component));
    return raw;
  }
  Integer ComponentCount() const { return static_cast<Integer>(components_.size()); }
  TComponent* Component(Integer index) const { return components_.at(static_cast<size_t>(index)).get(); }

 private:
  std::vector<std::unique_ptr<TComponent>> components_;
};

}  // namespace brv
