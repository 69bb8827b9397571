// Builds a media container: a new database file (encrypted with the container password of the
// deployment) with "tblData" (ID, Flags, Val; index "idx" on ID, unique, ignoring case) and
// "tblSetting" (SettingName, Setting, SettingBlob) filled from a description. The old form of
// "tblData" without Flags can be made as well, for containers of earlier authoring tools.
//
// BuildContainer raises (platform::Exception or the engine's EVDBException) on any failure; a file
// of that name must not exist. It works through the components on its own alias, so it needs the
// data-access unit started (vdb::InitializeVDBMain) and no other component on that alias.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Types.h"

namespace brv {

struct TContainerEntry {
  platform::String ID;
  std::vector<uint8_t> Val;
};

struct TContainerSetting {
  platform::String SettingName;
  platform::String Setting;
  std::vector<uint8_t> SettingBlob;
};

struct TContainerContents {
  std::vector<TContainerEntry> Entries;
  // The "XML" row's text (say from TQREConfig::SaveToXMLString); nothing: no "XML" row.
  std::optional<platform::String> XML;
  // Further rows of "tblSetting" ("deployed", "SplashImage", ...).
  std::vector<TContainerSetting> Settings;
  // "tblData" with only ID and Val, as earlier containers have it.
  bool WithoutFlags = false;
};

void BuildContainer(const platform::String& fileName, const TContainerContents& contents);

}  // namespace brv
