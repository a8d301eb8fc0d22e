// The packed two-second local form of the Win32 layer and the last-write
// time it starts from.
#include <gtest/gtest.h>

#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace zunda {
namespace {

// Checks the conversion of file times to a packed 32-bit local date and time in two-second steps,
// and to the stamp that belongs to it. FromLocal and Packed build the expected time and bits from
// the same calendar fields, and the tests hold the platform's answers against them. The last test
// sets a time through a handle and reads it back by path. A FileTime counts units of 100
// nanoseconds, so this constant is one second.
constexpr FileTime kSecond = 10000000;

// The UTC time of a local calendar time, as the system converts it.
FileTime FromLocal(int year, int month, int day, int hour, int minute, int second) {
    // Zeroed so that the milliseconds, which are not set below, are 0 and the result is a whole
    // second.
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    FILETIME local;
    FILETIME utc;
    EXPECT_TRUE(SystemTimeToFileTime(&st, &local));
    // This call applies the offset from UTC in force today, summer time included, whatever the
    // date given. The platform must convert in the same way, or dates from the other half of the
    // year would come out an hour off.
    EXPECT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    return win32::FromFiletime(utc);
}

std::uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
    // Seven bits of years since 1980, four of month, five of day. 2024-05-01 gives 44, 5 and 1, so
    // 0x58A1; 13:45:09 gives 13, 45 and 4, so 0x6DA4; together 0x58A16DA4.
    const std::uint32_t date = static_cast<std::uint32_t>((year - 1980) << 9 | month << 5 | day);
    const std::uint32_t time = static_cast<std::uint32_t>(hour << 11 | minute << 5 | second / 2);
    return date << 16 | time;
}

TEST(Win32FileTimes, PackedAgeIsLocalTimeInTwoSecondSteps) {
    Win32Platform os;
    struct Case {
        int year, month, day, hour, minute, second;
    };
    // The first and the last year that seven bits hold (1980 + 127 = 2107), an odd second, and a
    // leap day just before midnight.
    const Case cases[] = {
        {1980, 1, 1, 0, 0, 0},
        {2024, 5, 1, 13, 45, 9},
        {2024, 2, 29, 23, 59, 59},
        {2107, 12, 31, 23, 59, 58},
    };
    for (const auto& c : cases) {
        // A fraction of a second on top is dropped with the odd second.
        const FileTime time = FromLocal(c.year, c.month, c.day, c.hour, c.minute, c.second) + kSecond / 3;
        std::uint32_t packed = 0;
        ASSERT_TRUE(os.PackFileAge(time, packed)) << c.year;
        EXPECT_EQ(packed, Packed(c.year, c.month, c.day, c.hour, c.minute, c.second)) << c.year;

        FileTime stamped = 0;
        ASSERT_TRUE(os.TwoSecondStamp(time, stamped));
        const FileTime even = FromLocal(c.year, c.month, c.day, c.hour, c.minute, c.second - c.second % 2);
        EXPECT_EQ(stamped, even);
        std::uint32_t again = 0;
        // Packing the stamp gives the same value again, so a file stamped this way compares equal
        // to its source in packed form.
        ASSERT_TRUE(os.PackFileAge(stamped, again));
        EXPECT_EQ(again, packed);
    }
}

TEST(Win32FileTimes, NoPackedFormOutside1980To2107) {
    Win32Platform os;
    // One second before the range, the first second after it, and 0, which is the start of 1601 in
    // UTC.
    const FileTime outside[] = {FromLocal(1979, 12, 31, 23, 59, 59), FromLocal(2108, 1, 1, 0, 0, 0), 0};
    for (FileTime time : outside) {
        std::uint32_t packed = 0;
        FileTime stamped = 0;
        EXPECT_FALSE(os.PackFileAge(time, packed)) << time;
        EXPECT_FALSE(os.TwoSecondStamp(time, stamped));
    }
}

TEST(Win32FileTimes, LastWriteTimeIsWhatSetTimeGave) {
    Win32Platform os;
    zunda_test::TempTree tree;
    tree.PutFile(L"a.txt", "a");
    tree.MakeDir(L"sub");
    // An odd second with a fraction of 0.1234567: SetTime must store it to the last unit, as
    // rounding to two seconds is left to TwoSecondStamp.
    const FileTime wanted = FromLocal(2001, 2, 3, 4, 5, 7) + 1234567;
    HANDLE file = CreateFileW(tree.At(L"a.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(os.SetTime(win32::FromHandle(file), wanted), Error::None);
    CloseHandle(file);

    FileTime time = 0;
    ASSERT_EQ(os.GetLastWriteTime(tree.At(L"a.txt"), time), Error::None);
    EXPECT_EQ(time, wanted);
    EXPECT_NE(os.GetLastWriteTime(tree.At(L"sub"), time), Error::None);  // a directory has no file age
    EXPECT_NE(os.GetLastWriteTime(tree.At(L"missing.txt"), time), Error::None);
    EXPECT_NE(os.GetLastWriteTime(tree.At(L"missing\\a.txt"), time), Error::None);
}

}  // namespace
}  // namespace zunda
