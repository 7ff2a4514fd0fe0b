/*
 * Tests for reading settings from profile files and for finding a file in a folder without regard
 * to letter case. Each test writes its files into its own temporary folder and reads them back
 * through IniFile. The missing-file test shows that the same IniFile object picks up content
 * written after it was created.
 */
#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <string>

#include "platform/ini/IniFile.h"
#include "platform/ini/ProgramFolder.h"
#include "support/TempFolder.h"

using namespace quorbel;
namespace fs = std::filesystem;

namespace {

class IniTest : public ::testing::Test {
 protected:
  // Writes the bytes under name in the test folder and returns the full path.
  std::string write(const std::string& name, std::string_view bytes) { return folder_.writeFile(name, bytes); }
  std::string folder() const { return folder_.path(); }
  TempFolder folder_;
};

struct ReadCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  const char* expected;
};

// A file as a Windows editor saves it in "Unicode": UTF-16LE with its byte-order mark. The text
// is given in UTF-8.
std::string utf16le(std::string_view utf8) {
  // The byte-order mark comes first, then each UTF-16 code unit with its low byte first. A
  // character outside the basic plane arrives as two code units.
  std::string out = "\xFF\xFE";
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  for (const QChar c : text) {
    out += static_cast<char>(c.unicode() & 0xFF);
    out += static_cast<char>(c.unicode() >> 8);
  }
  return out;
}

}  // namespace

TEST_F(IniTest, ProfileRules) {
  using namespace std::string_literals;
  // Names match in any letter case, and blanks or tabs around names and values are dropped. Only
  // the first matching section and the first matching key in it count, so a key in a later
  // duplicate section is never found. One matching pair of quotes is removed before a NUL ends the
  // value. A UTF-16LE file is read as text only with its mark, and other files keep their bytes as
  // stored.
  const ReadCase cases[] = {
      {"plain", "[Dados]\nDir=/srv/op.fdb\n", "Dados", "Dir", "/srv/op.fdb"},
      {"letter case of names", "[DADOS]\ndir=x\n", "Dados", "Dir", "x"},
      {"blanks around names and value", "  [ Dados ]  \n  Dir  =   a b  \n", "Dados", "Dir", "a b"},
      {"tabs around the value", "[Dados]\nDir=\t/x\t\n", "Dados", "Dir", "/x"},
      {"crlf lines", "[Dados]\r\nDir=/x\r\n", "Dados", "Dir", "/x"},
      {"cr-only lines", "[Dados]\rDir=/x\r", "Dados", "Dir", "/x"},
      {"lone cr ends the value", "[APS]\nNome=S\xE3o\rPrazo=1\n", "APS", "Nome", "S\xE3o"},
      {"double quotes removed", "[Dados]\nDir=\"/a b\"\n", "Dados", "Dir", "/a b"},
      {"single quotes removed", "[Dados]\nDir='/a'\n", "Dados", "Dir", "/a"},
      {"unmatched quotes kept", "[Dados]\nDir=\"/a'\n", "Dados", "Dir", "\"/a'"},
      {"inner quotes kept", "[Dados]\nDir=a\"b\"\n", "Dados", "Dir", "a\"b\""},
      {"only one pair removed", "[Dados]\nDir=\"\"x\"\"\n", "Dados", "Dir", "\"x\""},
      {"comment line", "[Dados]\n;Dir=/old\nDir=/new\n", "Dados", "Dir", "/new"},
      {"semicolon inside a value kept", "[Dados]\nDir=a;b\n", "Dados", "Dir", "a;b"},
      {"first key wins", "[Dados]\nDir=/one\nDir=/two\n", "Dados", "Dir", "/one"},
      {"first section wins", "[Dados]\nX=1\n[Dados]\nDir=/two\n", "Dados", "Dir", "<default>"},
      {"key in another section", "[Outros]\nDir=/x\n[Dados]\nY=1\n", "Dados", "Dir", "<default>"},
      {"missing section", "[Outros]\nDir=/x\n", "Dados", "Dir", "<default>"},
      {"missing key", "[Dados]\nDirs=/x\n", "Dados", "Dir", "<default>"},
      {"empty value", "[Dados]\nDir=\n", "Dados", "Dir", ""},
      {"blank value", "[Dados]\nDir=    \n", "Dados", "Dir", ""},
      {"equals sign in the value", "[Servidor]\nPassword=a=b\n", "Servidor", "Password", "a=b"},
      {"line without equals sign", "[Dados]\nDir\nDir=/x\n", "Dados", "Dir", "/x"},
      {"no final line break", "[Dados]\nDir=/x", "Dados", "Dir", "/x"},
      {"utf-8 byte order mark", "\xEF\xBB\xBF[Dados]\nDir=/x\n", "Dados", "Dir", "/x"},
      {"windows-1252 bytes kept", "[APS]\nNome=S\xE3o\n", "APS", "Nome", "S\xE3o"},
      {"a nul ends the value", "[Dados]\nDir=/a.fdb\0/b.fdb\n"s, "Dados", "Dir", "/a.fdb"},
      {"a nul right after the equals sign", "[Dados]\nDir=\0/b.fdb\n"s, "Dados", "Dir", ""},
      {"quotes go before the nul cut", "[Dados]\nDir=\"/a\0b\"\n"s, "Dados", "Dir", "/a"},
      {"utf-16le file", utf16le("[Dados]\r\nDir=/srv/S\u00e3o Jo\u00e3o.fdb\r\n"), "Dados", "Dir",
       "/srv/S\xC3\xA3o Jo\xC3\xA3o.fdb"},
      {"utf-16le file, other section and case", utf16le("[Outros]\nDir=x\n[APS]\nnome = '\u20ac 1'\n"), "APS",
       "Nome", "\xE2\x82\xAC 1"},
      {"utf-16le file, nul in a value", utf16le("[APS]\nNome=ab"s + '\0' + "cd\n"), "APS", "Nome", "ab"},
      {"utf-16 without its mark is not text", "[\0D\0a\0d\0o\0s\0]\0\n\0"s, "Dados", "Dir", "<default>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile ini(write("case.ini", c.content));
    EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.expected);
  }
}

TEST_F(IniTest, LongValuesAreCutTo2047Characters) {
  const std::string value(3000, 'v');
  // The 3000 characters are cut to the first 2047.
  const IniFile ini(write("long.ini", "[Dados]\nDir=" + value + "\n"));
  EXPECT_EQ(ini.readString("Dados", "Dir", ""), value.substr(0, 2047));
  const IniFile exact(write("exact.ini", "[Dados]\nDir=" + value.substr(0, 2047) + "\n"));
  EXPECT_EQ(exact.readString("Dados", "Dir", "").size(), 2047u);
  // In a UTF-16 file the cut never leaves half a character behind.
  const IniFile wide(write("wide.ini", utf16le("[Dados]\nDir=" + value.substr(0, 2046) + "\u00e3\n")));
  EXPECT_EQ(wide.readString("Dados", "Dir", ""), value.substr(0, 2046));
}

TEST_F(IniTest, MissingFileReadsDefaultsAndIsReadAfresh) {
  // The file does not exist yet, so every read returns its default.
  const IniFile ini(folder() + "pgmq.ini");
  EXPECT_EQ(ini.readString("APS", "Nome", "none"), "none");
  EXPECT_EQ(ini.readInteger("APS", "Prazo", 15), 15);
  write("pgmq.ini", "[APS]\nPrazo=0x1E\n");
  // The same IniFile sees the new file, and the integer read takes the hex 0x1E as 30. Unparsable
  // text gives the default.
  EXPECT_EQ(ini.readInteger("APS", "Prazo", 15), 30);
  write("pgmq.ini", "[APS]\nPrazo=abc\n");
  EXPECT_EQ(ini.readInteger("APS", "Prazo", 15), 15);
}

TEST_F(IniTest, FileNameMatchedWithoutRegardToCase) {
  EXPECT_EQ(fileInFolder(folder(), "sistema.ini"), folder() + "sistema.ini");  // none: the name as given
  write("SISTEMA.INI", "[Dados]\nDir=upper\n");
  // A file differing only in case is found under its own spelling, while an exact match, once it
  // exists, is preferred over it.
  EXPECT_EQ(fileInFolder(folder(), "sistema.ini"), folder() + "SISTEMA.INI");
  write("sistema.ini", "[Dados]\nDir=exact\n");
  EXPECT_EQ(fileInFolder(folder(), "sistema.ini"), folder() + "sistema.ini");
  EXPECT_EQ(IniFile(fileInFolder(folder(), "sistema.ini")).readString("Dados", "Dir", ""), "exact");
  // A directory with the file's name is not taken as the file.
  fs::create_directories(folder() + "pgmq.ini");  // a folder of that name is not the file
  EXPECT_FALSE(fileExists(fileInFolder(folder(), "pgmq.ini")));
}
