// inicv: the shared settings object TCVIni: the user-interface language, the debug flag and the PDF
// reader's install mode and version, kept in the registry.
//
// The profile path comes from HKEY_LOCAL_MACHINE "SOFTWARE\Kestov\Profiles" value "Brelvane" (read
// only; "SOFTWARE\Kestov\Brelvane" when missing or empty). The values live under HKEY_CURRENT_USER in
// profile path + "\" + ProfileVersion + "\Player", fixed when the object is made; each is read again
// at every access and written at once on assignment (foundation/KQreg.h). A value of another registry
// type makes its typed read raise, as KQreg does; GetLanguage alone turns that into a logged error
// and 0 (automatic), so that a damaged setting does not stop the start. Nothing is written at
// creation. Used on the user-interface thread.
#pragma once

#include <memory>

#include "foundation/KQreg.h"

namespace brv {

// The version part of the player key; the player sets it to its major version before it creates
// GlobalCVIni.
extern String ProfileVersion;

class TCVIni {
 public:
  TCVIni();
  TCVIni(const TCVIni&) = delete;
  TCVIni& operator=(const TCVIni&) = delete;
  virtual ~TCVIni() = default;

  // The profile path, read again; "SOFTWARE\Kestov\Brelvane" when it is empty.
  String GetPath();
  // The key of the player's values.
  const String& GetPlayerKey() const { return sPlayerKey; }
  // The stored language number; a stored 100 reads as 20000.
  Integer GetLanguage();
  // Stores iL when it is 0 or denotes a language (foundation/cvLanguage.h); otherwise nothing changes.
  void SetLanguage(Integer iL);

  std::unique_ptr<TKQReg> ProfileRegKey;
  std::unique_ptr<TKQReg> iLanguage;
  std::unique_ptr<TKQReg> Dbg;
  std::unique_ptr<TKQReg> BRLRegMode;
  std::unique_ptr<TKQReg> BRLInstPDFViewerMajor;
  std::unique_ptr<TKQReg> BRLInstPDFViewerMinor;
  std::unique_ptr<TKQReg> BRLInstPDFViewerEdition;
  std::unique_ptr<TKQReg> BRLInstPDFViewerBuild;

 private:
  String sPlayerKey;
};

// The process-wide settings object; nullptr until the player creates it.
extern TCVIni* GlobalCVIni;

}  // namespace brv
