// The registry settings store under Wine: the window's six values round-trip, numbers and Booleans
// read from either registry form, and each form is kept or changed on writing as the Windows
// program always did. Cases work in a key of their own below HKEY_CURRENT_USER; the one case on
// HKEY_CURRENT_USER\Software\Dovrix itself reads values that tests/wine wrote beforehand with
// `reg add` (it runs only when DOVRIX_SETTINGS_PREWRITTEN is set) and saves new ones, whose
// registry types the harness then checks with `reg query`.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "RegistrySettingsStore.h"

namespace {

const wchar_t* const TestKeyW = L"Software\\Dovrix Tests";
const char* const TestKey = "Software\\Dovrix Tests";

// A raw registry value of the test key: its type and bytes.
struct TRaw {
  DWORD Type = REG_NONE;
  std::vector<BYTE> Data;
};

TRaw Sz(const std::wstring& text) {
  TRaw r{REG_SZ, {}};
  const auto* p = reinterpret_cast<const BYTE*>(text.c_str());
  r.Data.assign(p, p + (text.size() + 1) * sizeof(wchar_t));
  return r;
}

TRaw Dword(DWORD n) {
  TRaw r{REG_DWORD, std::vector<BYTE>(sizeof n)};
  std::memcpy(r.Data.data(), &n, sizeof n);
  return r;
}

void Put(const wchar_t* section, const wchar_t* name, const TRaw& v) {
  const std::wstring key = std::wstring(TestKeyW) + L"\\" + section;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, v.Type, v.Data.data(),
                            static_cast<DWORD>(v.Data.size())),
            ERROR_SUCCESS);
}

std::optional<TRaw> Get(const wchar_t* section, const wchar_t* name) {
  const std::wstring key = std::wstring(TestKeyW) + L"\\" + section;
  TRaw r;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &r.Type, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  r.Data.resize(size);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY, &r.Type, r.Data.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  r.Data.resize(size);
  return r;
}

bool SameRaw(const std::optional<TRaw>& a, const TRaw& b) {
  return a && a->Type == b.Type && a->Data == b.Data;
}

class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, TestKeyW); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, TestKeyW); }
};

TEST_F(RegistryStore, TheSixValuesRoundTripInTheirForms) {
  {
    TRegistrySettingsStore s(TestKey);
    s.WriteInteger("Hardware", "COM port", 12);
    s.WriteBool("Options", "Hide on startup", true);
    s.WriteBool("Options", "Auto WDT", false);
    s.WriteInteger("WDT", "Timeout", 1800);
    s.WriteInteger("WDT", "Relay", 3);
    s.WriteInteger("WDT", "Mode", 1);
    EXPECT_TRUE(s.Save().Ok) << s.Save().Error;
  }
  const TRegistrySettingsStore s(TestKey);
  EXPECT_EQ(s.ReadInteger("Hardware", "COM port", 1), 12);
  EXPECT_TRUE(s.ReadBool("Options", "Hide on startup", false));
  EXPECT_FALSE(s.ReadBool("Options", "Auto WDT", true));
  EXPECT_EQ(s.ReadInteger("WDT", "Timeout", 0), 1800);
  EXPECT_EQ(s.ReadInteger("WDT", "Relay", 0), 3);
  EXPECT_EQ(s.ReadInteger("WDT", "Mode", 0), 1);

  EXPECT_TRUE(SameRaw(Get(L"Hardware", L"COM port"), Dword(12)));
  EXPECT_TRUE(SameRaw(Get(L"Options", L"Hide on startup"), Sz(L"1")));
  EXPECT_TRUE(SameRaw(Get(L"Options", L"Auto WDT"), Sz(L"0")));
  EXPECT_TRUE(SameRaw(Get(L"WDT", L"Timeout"), Dword(1800)));
  EXPECT_EQ(s.Location(), "HKEY_CURRENT_USER\\Software\\Dovrix Tests");
}

TEST_F(RegistryStore, NumbersReadFromEitherFormAndAnythingElseIsTheDefault) {
  struct TCase {
    const char* What;
    std::optional<TRaw> Stored;
    int32_t Number;  // read with the default -99
    bool Boolean;    // read with the default true
  };
  TRaw binary{REG_BINARY, {1, 0, 0, 0}};
  const TCase cases[] = {
      {"a registry number", Dword(300), 300, true},
      {"a registry number 0", Dword(0), 0, false},
      {"a registry number above 2^31", Dword(0xFFFFFFFF), -1, true},
      {"decimal text", Sz(L"7"), 7, true},
      {"text 0", Sz(L"0"), 0, false},
      {"negative text", Sz(L"-5"), -5, true},
      {"text that is no number", Sz(L"x"), -99, true},
      {"text with a space", Sz(L" 7"), -99, true},
      {"empty text", Sz(L""), -99, true},
      {"text beyond 32 bits", Sz(L"4294967296"), -99, true},
      {"another registry type", binary, -99, true},
      {"nothing", std::nullopt, -99, true},
  };
  for (const TCase& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, TestKeyW);
    if (c.Stored) Put(L"WDT", L"Timeout", *c.Stored);
    const TRegistrySettingsStore s(TestKey);
    EXPECT_EQ(s.ReadInteger("WDT", "Timeout", -99), c.Number) << c.What;
    EXPECT_EQ(s.ReadBool("WDT", "Timeout", true), c.Boolean) << c.What;
  }
}

TEST_F(RegistryStore, WritingKeepsATextNumberTextAndMakesBooleansText) {
  Put(L"Hardware", L"COM port", Sz(L"7"));
  Put(L"WDT", L"Timeout", Dword(5));
  Put(L"Options", L"Hide on startup", Dword(1));
  {
    TRegistrySettingsStore s(TestKey);
    EXPECT_TRUE(s.ReadBool("Options", "Hide on startup", false));
    s.WriteInteger("Hardware", "COM port", 44);
    s.WriteInteger("WDT", "Timeout", 600);
    s.WriteBool("Options", "Hide on startup", true);
    EXPECT_TRUE(s.Save().Ok);
  }
  EXPECT_TRUE(SameRaw(Get(L"Hardware", L"COM port"), Sz(L"44")));
  EXPECT_TRUE(SameRaw(Get(L"WDT", L"Timeout"), Dword(600)));
  EXPECT_TRUE(SameRaw(Get(L"Options", L"Hide on startup"), Sz(L"1")));
}

TEST_F(RegistryStore, TheKeyIsMadeWhenOnlyReadAndTextIsUnicode) {
  {
    const TRegistrySettingsStore s(TestKey);
    EXPECT_EQ(s.ReadInteger("Hardware", "COM port", 1), 1);
    EXPECT_FALSE(s.ReadString("Hardware", "COM port"));
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TestKeyW, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);

  TRegistrySettingsStore s(TestKey);
  s.WriteString("Платы", "Имя", "Реле-8");
  EXPECT_TRUE(SameRaw(Get(L"Платы", L"Имя"), Sz(L"Реле-8")));
  EXPECT_EQ(TRegistrySettingsStore(TestKey).ReadString("Платы", "Имя"), "Реле-8");
}

TEST_F(RegistryStore, AFailedWriteIsReportedBySave) {
  TRegistrySettingsStore s(TestKey);
  // A subkey name longer than the registry allows (255 characters).
  s.WriteInteger(std::string(300, 'k'), "Timeout", 1);
  s.WriteInteger("WDT", "Timeout", 2);
  const TSettingsStatus status = s.Save();
  EXPECT_FALSE(status.Ok);
  EXPECT_NE(status.Error.find("kkk\\Timeout: "), std::string::npos) << status.Error;
  EXPECT_EQ(s.ReadInteger("WDT", "Timeout", 0), 2);
}

// tests/wine wrote, with `reg add` under HKEY_CURRENT_USER\Software\Dovrix: "COM port" as the text
// "7", "Hide on startup" as the number 1, "Auto WDT" as the text "1", "Timeout" as the number 300,
// "Relay" as the text "3" and "Mode" as the number 1. The window's save follows; the harness reads
// back the types.
TEST(RegistryStoreAtDovrixKey, ReadsValuesWrittenBeforehandAndSavesInTheirForms) {
  if (!std::getenv("DOVRIX_SETTINGS_PREWRITTEN")) GTEST_SKIP() << "run through tests/wine";
  TRegistrySettingsStore s;
  EXPECT_EQ(s.Location(), "HKEY_CURRENT_USER\\Software\\Dovrix");
  EXPECT_EQ(s.ReadInteger("Hardware", "COM port", 1), 7);
  EXPECT_TRUE(s.ReadBool("Options", "Hide on startup", false));
  EXPECT_TRUE(s.ReadBool("Options", "Auto WDT", false));
  EXPECT_EQ(s.ReadInteger("WDT", "Timeout", 0), 300);
  EXPECT_EQ(s.ReadInteger("WDT", "Relay", 0), 3);
  EXPECT_EQ(s.ReadInteger("WDT", "Mode", 0), 1);

  s.WriteInteger("Hardware", "COM port", 12);
  s.WriteBool("Options", "Hide on startup", false);
  s.WriteBool("Options", "Auto WDT", true);
  s.WriteInteger("WDT", "Timeout", 60);
  s.WriteInteger("WDT", "Relay", 2);
  s.WriteInteger("WDT", "Mode", 0);
  EXPECT_TRUE(s.Save().Ok);
}

}  // namespace
