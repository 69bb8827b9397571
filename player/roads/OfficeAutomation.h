// OfficeAutomation: PowerPoint, Excel and Word documents shown by LibreOffice, one class over the
// three applications' table of names, texts and settings.
//
// The application is `soffice --nologo --norestore -env:UserInstallation=file://<zone>/lo`, then
// "--show" for a slide show or "--view" when the document may not be saved, then the file. The
// private profile in the zone makes it an instance of its own, started in a process group of its
// own and watched through a pidfd; its version ("soffice --version") is logged. Closing the document
// ends that instance, which the running test sees within one watch tick. Quit sends SIGTERM to the
// instance's group and, when killing, SIGKILL after 250 ms; a LibreOffice of the user is never
// signalled. When the application cannot be used and the project allows a viewer, the desktop's
// default program for the document's type is started as the watched child. Boxes go through the
// current user interface; a download page opens only when it is an http(s) address.
//
// One object per application; user-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/Types.h"

namespace brv {

class TQREConfig;
struct TFormMain;

enum class OfficeApp { PowerPoint, Excel, Word };

class OfficeAutomation {
 public:
  // Starts a viewer with its arguments as the watched child; false when it did not start.
  using Starter = std::function<bool(const std::string& program, const std::vector<std::string>& args)>;

  // soffice: the program's path (empty: "soffice" from PATH, else the system folders); zoneFolder:
  // the real folder holding the private profile; caption: the boxes' caption.
  OfficeAutomation(OfficeApp app, std::string soffice, std::string zoneFolder, platform::String caption,
                   Starter starter);
  ~OfficeAutomation();
  OfficeAutomation(const OfficeAutomation&) = delete;
  OfficeAutomation& operator=(const OfficeAutomation&) = delete;

  // A LibreOffice of the current user runs (its "soffice.bin" or "soffice" process).
  bool IsAnyInstanceRunning() const;
  // The application is installed; its version is logged.
  bool Init();
  // Starts the application on the file.
  bool Open(const platform::String& file, bool showDirectly, bool allowSave);
  // Whether the opened document is still shown; false (and cleared) once its instance has ended.
  bool IsRunning();
  void Quit(bool kill);
  // The desktop's default program for the file's type; empty when none.
  std::string ViewerFor(const platform::String& file) const;

  // The start routine: application, viewer or refusal with the application's boxes. Sets the form's
  // Office fields on success.
  bool StartViewerForFile(TFormMain& form, const platform::String& sFile, const platform::String& sFileToOpen);

  platform::ProcessHandle Process() const { return FProcess; }
  bool DocumentOpened() const { return FDocumentOpened; }

 private:
  struct Names;
  const Names& N() const;

  OfficeApp FApp;
  std::string FSoffice;
  std::string FZone;
  platform::String FCaption;
  Starter FStarter;
  bool FInitialized = false;
  bool FDocumentOpened = false;
  platform::ProcessHandle FProcess = 0;
  pid_t FGroup = 0;
};

}  // namespace brv
