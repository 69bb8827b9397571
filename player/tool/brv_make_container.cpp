// brv_make_container: makes a media container.
//
//   brv_make_container --demo <file>
//       the demonstration container: welcome.pdf (the start file, shown in the PDF reader), a
//       splash picture, a text entry and one entry below noex\ that is never extracted.
//   brv_make_container [--old-form] [--config <xml file>] [--setting <name>=<file>]... <file>
//                      [<entry ID>=<file>]...
//       a container with the given entries; --config puts the file's text into the row "XML",
//       --setting a row whose SettingBlob holds the file, --old-form leaves out the column Flags.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "config/clQREConfig.h"
#include "dbengine/components/VDBMain.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "player/container/ContainerBuilder.h"
#include "player/container/SimplePdf.h"
#include "player/container/SimplePng.h"

namespace {

using brv::TContainerContents;
using platform::String;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Returns false when the file cannot be opened, leaving data as it was; an empty file succeeds
// with empty data. Binary mode keeps the bytes unchanged.
bool ReadFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

TContainerContents DemoContents() {
  TContainerContents c;
  c.Entries.push_back({u"welcome.pdf", Bytes(brv::MakeSimplePdf("Welcome to Brelvane",
                                                                 {"This document is the start file of the demonstration",
                                                                  "container. It is shown in the PDF reader."}))});
  c.Entries.push_back({u"docs\\readme.txt", Bytes("The demonstration container of Brelvane.\n")});
  c.Entries.push_back({u"noex\\notes.txt", Bytes("This entry is never extracted with the others.\n")});
  brv::TQREConfig config;
  config.Productname = u"Brelvane Demo";
  // Has to equal the ID of the first entry above, or the container would name a start file it does
  // not hold.
  config.StartFile = u"welcome.pdf";
  config.UseVXPDFViewer = true;
  config.ShowSplash = true;
  String xml;
  if (config.SaveToXMLString(xml, false) != 0) throw platform::Exception(u"The configuration cannot be written");
  c.XML = xml;
  // ShowSplash merely switches the splash on; the picture itself travels in this row, as a blob
  // with the text field left empty.
  c.Settings.push_back({u"SplashImage", String(), brv::MakeSolidPng(64, 48, 0x2a, 0x5d, 0x8c)});
  return c;
}

// Exit code 2 marks a wrong command line, while 1 is used for files that cannot be read and
// containers that cannot be built.
int Usage() {
  std::fprintf(stderr,
               "usage: brv_make_container --demo <file>\n"
               "       brv_make_container [--old-form] [--config <xml file>] [--setting <name>=<file>]... <file> "
               "[<entry ID>=<file>]...\n");
  return 2;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  TContainerContents contents;
  std::string target;
  // The demo form takes exactly two arguments. With more, --demo falls into the loop below,
  // matches no option and ends in the usage text.
  if (args.size() == 2 && args[0] == "--demo") {
    contents = DemoContents();
    target = args[1];
  } else {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      std::string data;
      if (a == "--old-form") {
        contents.WithoutFlags = true;
      } else if ((a == "--config" || a == "--setting") && i + 1 < args.size()) {
        const std::string value = args[++i];
        if (a == "--config") {
          if (!ReadFile(value, data)) return std::fprintf(stderr, "cannot read %s\n", value.c_str()), 1;
          // A repeated --config replaces the earlier text, whereas repeated --setting options add
          // rows.
          contents.XML = platform::Utf8ToUtf16(data);
        } else {
          // The first equals sign splits, so a path may contain more of them: a=b=c is the setting
          // a read from the file b=c.
          const size_t eq = value.find('=');
          if (eq == std::string::npos || !ReadFile(value.substr(eq + 1), data)) return Usage();
          contents.Settings.push_back({platform::Utf8ToUtf16(value.substr(0, eq)), String(), Bytes(data)});
        }
      } else if (target.empty() && a.rfind("--", 0) != 0) {
        target = a;
      } else {
        const size_t eq = a.find('=');
        if (eq == std::string::npos || target.empty()) return Usage();
        if (!ReadFile(a.substr(eq + 1), data)) return std::fprintf(stderr, "cannot read %s\n", a.c_str() + eq + 1), 1;
        contents.Entries.push_back({platform::Utf8ToUtf16(a.substr(0, eq)), Bytes(data)});
      }
    }
  }
  if (target.empty()) return Usage();
  // The engine starts after the arguments are settled, so the early returns above have nothing to
  // shut down.
  vdb::InitializeVDBMain();
  int rc = 0;
  try {
    brv::BuildContainer(platform::Utf8ToUtf16(target), contents);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brv_make_container: %s\n", e.what());
    // The error is kept in rc instead of returned here, so that the engine is shut down on this
    // path too.
    rc = 1;
  }
  vdb::FinalizeVDBMain();
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
