#include "kvx/system/InternetUrl.h"
#include "kvx/system/UniqueID.h"
#include "kvx/system/VersionNumber.h"

#include "tests/support/Fails.h"
#include "tests/support/OneHost.h"

#include <algorithm>
#include <set>
#include <vector>

namespace
{
/// Through an archive and back.
template <class OBJECT>
OBJECT Archived(OBJECT object, ULONGLONG size)
{
    CMemFile file;
    {
        CArchive archive(&file, CArchive::store);
        object.Serialize(archive);
    }
    EXPECT_EQ(file.GetLength(), size);
    file.SeekToBegin();
    CArchive archive(&file, CArchive::load);
    OBJECT read;
    read.Serialize(archive);
    return read;
}

/// The parts with bars between them.
CString Show(CInternetUrl const & url)
{
    CString text;
    text.Format(_T("%s|%s|%d|%s|%s|%s|%s"), url.GetScheme(), url.GetHost(), url.GetPort(), url.GetUser(),
                url.GetPassword(), url.GetPath(), url.GetExtraInfo());
    return text;
}

CString Parts(LPCTSTR text)
{
    CInternetUrl url;
    return url.Decode(text, CInternetUrl::ALL) ? Show(url) : CString();
}
} // namespace

TEST(UniqueID, TextForms)
{
    CUniqueID const id(0x6BA7B810, 0x9DAD, 0x11D1, 0x80, 0xB4, 0x00, 0xC0, 0x4F, 0xD4, 0x30, 0xC8);
    EXPECT_EQ(id.ToString(), _T("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    EXPECT_EQ(id.ToString(1, 1), _T("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"));
    EXPECT_EQ(CUniqueID(_T("{6Ba7B810-9DAD-11d1-80b4-00C04FD430C8}")), id);
    EXPECT_EQ(id.ToMSIComponentID(), _T("018B7AB6DAD91D11084B000CF44D038C"));
    CUniqueID other;
    EXPECT_EQ(other.FromMSIComponentID(id.ToMSIComponentID()), 1);
    EXPECT_EQ(other, id);
    EXPECT_EQ(other.FromMSIComponentID(_T("018B7AB6DAD91D11084B000CF44D038")), 0);
    EXPECT_EQ(other.FromMSIComponentID(_T("018B7AB6DAD91D11084B000CF44D038g")), 0);
    EXPECT_EQ(other, id);
    for (LPCTSTR const bad :
         {_T(""), _T("6ba7b810-9dad-11d1-80b4-00c04fd430c"), _T("6ba7b810-9dad-11d1-80b4-00c04fd430cg"),
          _T("6ba7b810+9dad-11d1-80b4-00c04fd430c8"), _T(" 6ba7b810-9dad-11d1-80b4-00c04fd430c8")})
    {
        other.FromString(bad);
        EXPECT_TRUE(other.IsNotValid() && other.IsEmpty()) << kvx::ToUtf8(bad);
    }
    EXPECT_EQ(Archived(id, 16), id);
}

TEST(UniqueID, FreshOnesAndTheirOrder)
{
    std::set<CString> texts;
    for (int i = 0; i < 1000; ++i)
    {
        CString const text = CUniqueID::CreateGuid().ToString();
        EXPECT_TRUE(text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b'));
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 1000u);
    std::vector<CUniqueID> const sorted = {CUniqueID(),
                                           CUniqueID(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80),
                                           CUniqueID(0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0),
                                           CUniqueID(0, 0, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0),
                                           CUniqueID(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                           CUniqueID(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                                           CUniqueID(0x80000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)};
    EXPECT_TRUE(std::ranges::is_sorted(sorted, [](auto const & a, auto const & b) { return a.Compare(b) < 0; }));
    EXPECT_EQ(sorted[3].Compare(sorted[2]), 1);
}

TEST(VersionNumber, TextOrderAndSums)
{
    auto const read = [](LPCTSTR text) { return CVersionNumber(text).ToString(); };
    EXPECT_EQ(read(_T("1,2,3,4")), _T("1.2.3.4"));
    EXPECT_EQ(read(_T("1, 2, 3, 4")), _T("1.2.3.4"));
    EXPECT_EQ(read(_T("1.2")), _T("1.2.0.0"));
    EXPECT_EQ(read(_T("1..2x.y.-1.9")), _T("1.2.0.4294967295"));
    EXPECT_EQ(read(_T("99999999999.5.6.7.8")), _T("2147483647.5.6.7"));
    EXPECT_TRUE(CVersionNumber(_T("...")).IsEmpty());
    CVersionNumber version(1, 2, 3, 4);
    EXPECT_EQ(version.ToString(2, "."), _T("1.2"));
    EXPECT_EQ(version.ToString(9, ", "), _T("1, 2, 3, 4"));
    EXPECT_EQ(version.ToString(0, ".") + version.ToString(-1, "."), _T(""));
    EXPECT_EQ(version.Compare(CVersionNumber(1, 2, 4, 0)), -1);
    EXPECT_EQ(version.Compare(CVersionNumber(1, 1, 9, 9)), 1);
    version += CVersionNumber(0, 0, 0xFFFFFFFF, 6);
    EXPECT_EQ(version, CVersionNumber(1, 2, 2, 10));
    EXPECT_EQ(Archived(version, 16), version);
}

TEST(InternetUrl, PartsOfUrls)
{
    EXPECT_EQ(Parts(_T("http://me:secret@host.example:8080/a%20b/%25x?q=1#end")),
              _T("http|host.example|8080|me|secret|/a b/%x|?q=1#end"));
    KVX_LINUX_ALONE("of faults and of odd texts WinInet thinks otherwise, and in each version", "2026-11-22");
    EXPECT_EQ(Parts(_T("http://me:se%3Acret@host.example:8080/a%20b/%C3%A9%E9?q=1#end")),
              _T("http|host.example|8080|me|se:cret|/a b/\u00E9\u00E9|?q=1#end"));
    EXPECT_EQ(Parts(_T("HTTPS://host")), _T("HTTPS|host|443||||"));
    EXPECT_EQ(Parts(_T("ftp://[::1]:/x")), _T("ftp|[::1]|21|||/x|"));
    EXPECT_EQ(Parts(_T("file:///C:/x")), _T("file||0|||/C:/x|"));
    EXPECT_EQ(Parts(_T("mailto:a@b?c")), _T("mailto||0|||a@b|?c"));
    EXPECT_EQ(Parts(_T("nt_pipe+x://h/%4")), _T("")); // no scheme has such a character
    EXPECT_EQ(Parts(_T("x-y+z://h:1/%4")), _T("x-y+z|h|1|||/%4|"));
    auto const fails = [](CString const & text, DWORD code)
    {
        CInternetUrl url;
        url.SetPath(_T("kept"));
        auto const result = Fails(url.Decode(text, CInternetUrl::ALL), code);
        EXPECT_EQ(Show(url), _T("||0|||kept|"));
        return result;
    };
    EXPECT_TRUE(fails(_T(""), ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(fails(_T("www.example.org/"), 12006));
    EXPECT_TRUE(fails(_T("C:\\x"), 12006));
    EXPECT_TRUE(fails(_T("http:///x"), 12005));
    EXPECT_TRUE(fails(_T("http://h:65536/"), 12005));
    EXPECT_TRUE(fails(_T("http://h:8o/"), 12005));
    EXPECT_TRUE(fails(_T("http://[::1/"), 12005));
    EXPECT_TRUE(fails(_T("http://") + CString('h', 256), ERROR_INSUFFICIENT_BUFFER));
    EXPECT_NE(Parts(_T("http://") + CString('h', 255)), _T(""));
}

TEST(InternetUrl, OnlyWantedPartsAreTaken)
{
    CInternetUrl url;
    url.SetScheme(_T("ftp"));
    url.SetPort(5);
    EXPECT_TRUE(url.Decode(_T("http://u:p@h:7/path?q"), CInternetUrl::PATH));
    EXPECT_EQ(Show(url), _T("ftp||5|||/path?q|")); // the extra information isn't asked for by itself
    EXPECT_TRUE(url.Decode(_T("http://u:p@h:7/path?q"), CInternetUrl::HOST | CInternetUrl::EXTRA));
    EXPECT_EQ(Show(url), _T("ftp|h|7|||/path?q|?q"));
}

TEST(InternetUrl, Encoding)
{
    KVX_LINUX_ALONE("of faults and of odd texts WinInet thinks otherwise, and in each version", "2026-11-22");
    LPCTSTR const text = _T("http://m%20e:p%2Fw@host:81/a%20b/%C3%A9%25?q=%F0%9F%98%80#x");
    CInternetUrl url;
    EXPECT_TRUE(url.Decode(text, CInternetUrl::ALL));
    EXPECT_EQ(url.Encode(), text);
    url.SetPort(80);
    url.SetUser(_T(""));
    EXPECT_TRUE(Fails(url.Encode().GetLength(), ERROR_INVALID_PARAMETER)); // the password would be lost
    url.SetPassword(_T(""));
    url.SetPath(_T("p"));
    url.SetExtraInfo(_T(""));
    EXPECT_EQ(url.Encode(), _T("http://host/p"));
    url.SetPath(CString('x', 11987));
    EXPECT_EQ(url.Encode().GetLength(), 11999);
    url.SetPath(CString('x', 11988));
    EXPECT_TRUE(Fails(url.Encode().GetLength(), ERROR_INSUFFICIENT_BUFFER));
    url.SetPort(65536);
    EXPECT_TRUE(Fails(url.Encode().GetLength(), ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(Fails(CInternetUrl().Encode().GetLength(), ERROR_INVALID_PARAMETER));
}
