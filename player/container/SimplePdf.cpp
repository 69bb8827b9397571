/*
 * Builds the whole PDF in one string. The page content comes first, because its length goes into
 * object 5; the objects then follow with their byte offsets noted on the way, and the
 * cross-reference table is written from those offsets.
 */
#include "player/container/SimplePdf.h"

#include <cstdio>

namespace brv {

namespace {

// A PDF literal string: printable ASCII, with the delimiters escaped.
std::string PdfText(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      // The test is made per byte, so a UTF-8 letter of two bytes becomes two question marks.
      out += (u >= 0x20 && u < 0x7f) ? c : '?';
    }
  }
  return out + ")";
}

}  // namespace

std::string MakeSimplePdf(const std::string& title, const std::vector<std::string>& lines) {
  // Td moves relative to the current line start: the title stands at y 770, the first line at 734,
  // the second at 716.
  std::string content = "BT\n/F1 24 Tf\n72 770 Td\n" + PdfText(title) + " Tj\n/F1 12 Tf\n0 -36 Td\n";
  for (const std::string& line : lines) content += PdfText(line) + " Tj\n0 -18 Td\n";
  content += "ET\n";

  // An object's number is its position plus one, and the references between objects are written by
  // hand, so inserting one in the middle means renumbering them.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Title " + PdfText(title) + " /Producer (Brelvane) >>",
  };
  std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[24];
    // Readers find an entry by its index, so each must be exactly 20 bytes: 10 + 1 + 5 + 1 + 1,
    // then a space and a newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace brv
