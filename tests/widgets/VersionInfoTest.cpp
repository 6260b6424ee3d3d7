// TVersionInfo and GetVersionValue: the values compiled into the program and the splitting of a
// file version text into its four numbers.
#include <gtest/gtest.h>

#include <string>

#include "VersionInfo.h"

namespace {

TEST(VersionInfo, CompiledInValues) {
  EXPECT_EQ(GetVersionValue("ProductName"), "Dovrix");
  EXPECT_EQ(GetVersionValue("FileVersion"), "4.0.0.0");
  EXPECT_EQ(GetVersionValue("ProductVersion"), "1.0.0.0");
  EXPECT_NE(GetVersionValue("CompanyName"), "???");
  EXPECT_FALSE(GetVersionValue("CompanyName").empty());
  for (const char* unknown : {"", "Comments", "productname", "FileVersion "})
    EXPECT_EQ(GetVersionValue(unknown), "???") << '"' << unknown << '"';
}

TEST(VersionInfo, ConstructorReadsTheProgramsVersion) {
  const TVersionInfo info;
  EXPECT_EQ(info.ProductName, "Dovrix");
  EXPECT_EQ(info.CompanyName, GetVersionValue("CompanyName"));
  EXPECT_EQ(info.Version.Major, 4u);
  EXPECT_EQ(info.Version.Minor, 0u);
  EXPECT_EQ(info.Version.Release, 0u);
  EXPECT_EQ(info.Version.Build, 0u);
  EXPECT_EQ(info.Version.Str, "4.0");
  EXPECT_EQ("Dovrix v. " + info.Version.Str, "Dovrix v. 4.0");
}

TEST(VersionInfo, SplitsFourNumbers) {
  const struct {
    const char* text;
    uint32_t major, minor, release, build;
    const char* str;
  } cases[] = {
      {"4.0.0.0", 4, 0, 0, 0, "4.0"},
      {"1.12.3.45", 1, 12, 3, 45, "1.12"},
      {"007.08.9.10", 7, 8, 9, 10, "7.8"},
      {"4294967295.2147483648.1.2", 4294967295u, 2147483648u, 1, 2, "4294967295.2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TVersionInfo::TVersion v = TVersionInfo::ParseFileVersion(c.text);
    EXPECT_EQ(v.Major, c.major);
    EXPECT_EQ(v.Minor, c.minor);
    EXPECT_EQ(v.Release, c.release);
    EXPECT_EQ(v.Build, c.build);
    EXPECT_EQ(v.Str, c.str);
  }
}

TEST(VersionInfo, RejectsAnythingButFourNumbers) {
  for (const char* bad :
       {"???", "4.0", "", "4", "4.0.0", "4.0.0.0.0", "4.0.0.", ".4.0.0", "4..0.0", "4.0.x.0",
        "4.0.0.0 ", " 4.0.0.0", "-1.0.0.0", "+4.0.0.0", "4,0,0,0", "4294967296.0.0.0"}) {
    try {
      TVersionInfo::ParseFileVersion(bad);
      ADD_FAILURE() << '"' << bad << "\" was accepted";
    } catch (const EVersionConvertError& e) {
      // The quotes matter for the empty text: a bare empty string is found in any message, but ""
      // in quotes is not.
      EXPECT_NE(std::string(e.what()).find('"' + std::string(bad) + '"'), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
