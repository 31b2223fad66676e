/*
 * Tests the installed Quillbox.qbx module and its plug-ins from outside: through regsvr32,
 * rundll32, scripts, the module's exports and the Manager's interface. What they did is then read
 * back, mostly from HKEY_CLASSES_ROOT, which is the state that the tests and the code under test
 * share. The fixtures install the modules. The helpers associate a target or put and get a
 * setting, and turn registry keys and values into plain strings and maps that can be compared. A
 * test that expects a key to be restored takes a snapshot of it before the change and compares the
 * whole tree afterwards.
 */
#include <cstring>
#include <map>
#include <tuple>

#include "common/archives.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "quillbox/resource.h"
#include "support/dialog_driver.h"
#include "support/installation.h"
#include "support/programs.h"

namespace quillbox {
namespace {

const RegistryKey kRoot = RegistryKey::ClassesRoot();
// The identifier is written out as text, so it does not follow a change of CLSID_Manager in the
// headers; the tests that look for this key would fail then.
constexpr wchar_t kManagerClass[] = L"CLSID\\{17BA87A6-DD51-4FF2-9CB6-C43C289D5698}";
constexpr wchar_t kZipFolderClass[] = L"CLSID\\{17AD9C98-ED47-407B-BE36-7A6970000000}";
// Relative to the key of a file type or shell target: the tests put that key and a backslash
// before it, as in folder\shellex\ContextMenuHandlers\Quillbox.ShellContextMenu.
constexpr wchar_t kContextMenuHandler[] =
    L"shellex\\ContextMenuHandlers\\Quillbox.ShellContextMenu";
constexpr wchar_t kDragDropHandler[] = L"shellex\\DragDropHandlers\\Quillbox.ShellContextMenu";

// Every value below a key, by subkey path and value name, with its type and bytes.
using RegistryTree =
    std::map<std::pair<std::wstring, std::wstring>, std::tuple<DWORD, std::string>>;

// Collects a key's own values under the empty subkey path, then calls itself for each subkey and
// puts that subkey's name before the paths it gets back. A value of shell\open\command so ends up
// under \shell\open\command. A key without values leaves no entry, so two trees that differ only
// in empty keys compare equal.
RegistryTree ReadTree(const std::wstring& path) {
    RegistryTree tree;
    const RegistryKey key = kRoot.Open(path);
    // The raw handle serves only to enumerate the value names; type and bytes come from the
    // wrapper's GetValue. A key that cannot be opened adds no values.
    if (HKEY raw; RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &raw) == 0) {
        // Room for the longest value name that the registry allows, 16,383 characters, and its
        // terminator.
        wchar_t name[16384];
        // RegEnumValueW takes the buffer's size in length and gives back the name's length there,
        // so it must be reset on each step. Otherwise a short name would leave too little room for
        // a longer one after it.
        for (DWORD index = 0, length = std::size(name);
             RegEnumValueW(raw, index, name, &length, nullptr, nullptr, nullptr, nullptr) == 0;
             ++index, length = std::size(name)) {
            const auto value = key.GetValue(name).value();
            tree[{L"", name}] = {value.type, value.bytes};
        }
        RegCloseKey(raw);
    }
    for (const std::wstring& subkey : key.SubkeyNames()) {
        for (const auto& [where, value] : ReadTree(path + L"\\" + subkey)) {
            tree[{L"\\" + subkey + where.first, where.second}] = value;
        }
    }
    return tree;
}

// A default value that is not set reads as "(absent)", which keeps it apart from one that is set
// to an empty string.
std::wstring DefaultOf(const std::wstring& path) {
    return kRoot.Open(path).GetString().value_or(L"(absent)");
}

// Installs the host with the Recording plug-in, whose format "rec" gives the association and
// uninstall tests a type of their own.
class Module : public InstalledTest {
protected:
    Module() : InstalledTest({DistPath(L"Quillbox.qbx"), TestBuildPath(L"Recording.qbp")}) {}

    LONG AssociatedWith(const wchar_t* target) {
        // No test expects -2, so a get that answers success but writes nothing cannot pass for 0.
        LONG flags = -2;
        EXPECT_HRESULT_SUCCEEDED(CreateManager()->get_AssociatedWith(Bstr(target).get(), &flags));
        return flags;
    }
    // Hands on the bare HRESULT, since the tests tell S_OK from S_FALSE, which both count as
    // success.
    HRESULT Associate(const wchar_t* target, LONG flags) {
        return CreateManager()->put_AssociatedWith(Bstr(target).get(), flags);
    }
};

TEST_F(Module, RegsvrRegistersItAndAScriptUsesTheManager) {
    // What an earlier registration left must go first, or the checks below could pass without
    // regsvr32 having written anything.
    kRoot.DeleteTree(kManagerClass);
    kRoot.DeleteTree(L"Quillbox.Manager");
    const std::wstring module = ModulePath(L"Quillbox.qbx");
    ASSERT_EQ(RunProgram(Format(L"regsvr32 /s \"%s\"", module)).exitCode, 0u);
    EXPECT_EQ(DefaultOf(kManagerClass + std::wstring(L"\\InprocServer32")), module);
    EXPECT_EQ(DefaultOf(L"Quillbox.Manager\\CLSID"), L"{17BA87A6-DD51-4FF2-9CB6-C43C289D5698}");

    const std::wstring script = Path(L"manager.vbs");
    // Late binding takes the indexed properties through IDispatch, which the C++ tests here do not
    // use for them. The values must survive the way there and back as a script sees them.
    PutFile(script,
            "Set manager = CreateObject(\"Quillbox.Manager\")\r\n"
            "WScript.Echo Hex(manager.Version)\r\n"
            "manager.Configurations(\"ShellContextMenu.CompressAsFormat\") = \"zip\"\r\n"
            "WScript.Echo manager.Configurations(\"ShellContextMenu.CompressAsFormat\")\r\n"
            "manager.Configurations(\"ShellContextMenu.Count\") = 7\r\n"
            "WScript.Echo manager.Configurations(\"ShellContextMenu.Count\") + 1\r\n"
            "manager.AssociatedWith(\"zip\") = &H21\r\n"
            "WScript.Echo manager.AssociatedWith(\"zip\")\r\n"
            "manager.AssociatedWith(\"zip\") = 0\r\n"
            "WScript.Echo manager.AssociatedWith(\"zip\")\r\n");
    const ProgramResult result = RunProgram(Format(L"cscript //nologo \"%s\"", script));
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    // One line for each Echo: version 0x01000000 in hexadecimal without its leading zero, the text
    // as it was put, 7 + 1 = 8, &H21 = 33, and 0 after clearing.
    EXPECT_EQ(result.output, "1000000\r\nzip\r\n8\r\n33\r\n0\r\n");
}

// The hand-over of a command whose verb names none, which its process refuses once it has taken it.
TEST_F(Module, OnlyTheWordAloneOrWithANameTakesAMenuCommand) {
    std::string bytes(4108, '\0');
    bytes[2051] = 1;
    const std::wstring verb = L"Quillbox_unknown";
    // The verb's 16 characters take the 32 bytes from 2060 to 2091. The zeros that already fill
    // the rest of the record end the string.
    std::memcpy(&bytes[2060], verb.data(), verb.size() * sizeof(wchar_t));
    const struct {
        const wchar_t* arguments;
        const wchar_t* file;
        // Whether the process is expected to remove the hand-over file. In the refused cases the
        // word is followed by blanks alone or by another letter, so it neither stands alone nor
        // has a name after it.
        bool taken;
    } cases[] = {
        {L"InvokeMenuCommand", L"ShellContextMenuTempFile.tmp", true},
        {L"InvokeMenuCommand ShellContextMenuTempFile (3).tmp", L"ShellContextMenuTempFile (3).tmp",
         true},
        {L"InvokeMenuCommand ", L"ShellContextMenuTempFile.tmp", false},
        {L"InvokeMenuCommand   ", L"ShellContextMenuTempFile.tmp", false},
        {L"InvokeMenuCommandX", L"ShellContextMenuTempFile.tmp", false},
    };
    for (const auto& [arguments, file, taken] : cases) {
        // Written anew for each case, because a command that is taken uses its file up.
        PutFile(ModulePath(file), bytes);
        RunProgram(L"rundll32.exe Quillbox.qbx,RunDllMain " + std::wstring(arguments),
                   ModulePath());
        // The file's disappearance is the only sign that is checked; the exit code of rundll32 is
        // not looked at.
        EXPECT_EQ(PathExists(ModulePath(file)), !taken) << "\"" << arguments << "\"";
        // Clears away the file of a refused case. After a taken one there is nothing left to
        // delete, and the failure is ignored.
        DeleteFileW(ModulePath(file).c_str());
    }
}

// Installs the host beside PackerBridge.qbp in place of the Recording plug-in, since these tests
// are about the plug-in's own type library and registration.
class PluginRegistration : public InstalledTest {
protected:
    PluginRegistration()
        : InstalledTest({DistPath(L"Quillbox.qbx"), DistPath(L"PackerBridge.qbp")}) {}
};

TEST_F(PluginRegistration, LeavesTheHostsInterfacesToTheHost) {
    constexpr wchar_t kPluginInterface[] = L"Interface\\{02F01A1A-4D1B-436D-842C-B19CA8AAF8D1}";
    constexpr wchar_t kHostLibrary[] = L"{27B01934-72E3-4B50-B3DC-FB09EE09F575}";
    constexpr wchar_t kPluginLibrary[] = L"TypeLib\\{64AE3EDD-AF16-4DC7-A68A-19E993E875E9}";
    const std::wstring plugin = ModulePath(L"PackerBridge.qbp");
    ASSERT_EQ(RunProgram(Format(L"regsvr32 /s \"%s\"", ModulePath(L"Quillbox.qbx"))).exitCode, 0u);
    // Taken once the host is registered and before the plug-in is, so that both the plug-in's
    // registration and its removal can be compared with it.
    const RegistryTree before = ReadTree(kPluginInterface);
    // The snapshot is of use only if the interface already points to the host's library; comparing
    // two trees that were both wrong would prove nothing.
    ASSERT_EQ(DefaultOf(kPluginInterface + std::wstring(L"\\TypeLib")), kHostLibrary);

    ASSERT_EQ(RunProgram(Format(L"regsvr32 /s \"%s\"", plugin)).exitCode, 0u);
    EXPECT_EQ(ReadTree(kPluginInterface), before);
    // A type library's path is registered below version, locale and platform, here 1.0, 0 and
    // win64 or win32. The test's own pointer size gives the platform, as test and module have the
    // same architecture.
    const std::wstring platform = sizeof(void*) == 8 ? L"win64" : L"win32";
    EXPECT_EQ(DefaultOf(kPluginLibrary + std::wstring(L"\\1.0\\0\\") + platform), plugin);
    EXPECT_EQ(DefaultOf(kPluginLibrary + std::wstring(L"\\1.0")),
              L"PackerBridge 1.0 タイプ ライブラリ");
    // Late binding through the class, which takes its interface from the host's library.
    const std::wstring script = Path(L"plugin.vbs");
    PutFile(script,
            "Set plugin = CreateObject(\"Quillbox.PackerBridgePlugin\")\r\n"
            "WScript.Echo plugin.name\r\n");
    const ProgramResult result = RunProgram(Format(L"cscript //nologo \"%s\"", script));
    EXPECT_EQ(result.output, "PackerBridge\r\n");

    ASSERT_EQ(RunProgram(Format(L"regsvr32 /s /u \"%s\"", plugin)).exitCode, 0u);
    EXPECT_EQ(ReadTree(kPluginInterface), before);
    // The plug-in's removal must take its own library's key, though it leaves the interface alone.
    EXPECT_FALSE(kRoot.Open(kPluginLibrary));
}

// HKCR\TypeLib is one key for both registry views: the build of the other architecture registers
// its module beside this one's, and each unregistration leaves the other's.
TEST_F(PluginRegistration, UnregisteringLeavesTheLibraryOfTheOtherArchitecture) {
    constexpr wchar_t kVersion[] = L"TypeLib\\{64AE3EDD-AF16-4DC7-A68A-19E993E875E9}\\1.0";
    const std::wstring own =
        std::wstring(kVersion) + (sizeof(void*) == 8 ? L"\\0\\win64" : L"\\0\\win32");
    const std::wstring other =
        std::wstring(kVersion) + (sizeof(void*) == 8 ? L"\\0\\win32" : L"\\0\\win64");
    const std::wstring plugin = ModulePath(L"PackerBridge.qbp");
    ASSERT_EQ(RunProgram(Format(L"regsvr32 /s \"%s\"", ModulePath(L"Quillbox.qbx"))).exitCode, 0u);
    // Tries both orders: in the first round the other architecture's entry is there before the
    // plug-in registers, in the second it is added afterwards. Neither registering nor
    // unregistering may disturb it.
    for (const bool otherFirst : {true, false}) {
        // Only the registry text counts here, so no module needs to exist at this path.
        if (otherFirst) kRoot.Create(other).SetDefault(L"C:\\other\\PackerBridge.qbp");
        ASSERT_EQ(RunProgram(Format(L"regsvr32 /s \"%s\"", plugin)).exitCode, 0u);
        if (!otherFirst) kRoot.Create(other).SetDefault(L"C:\\other\\PackerBridge.qbp");
        ASSERT_EQ(DefaultOf(own), plugin);
        ASSERT_EQ(RunProgram(Format(L"regsvr32 /s /u \"%s\"", plugin)).exitCode, 0u);
        EXPECT_FALSE(kRoot.Open(own));
        EXPECT_EQ(DefaultOf(other), L"C:\\other\\PackerBridge.qbp");
        // The version key's name belongs to both architectures, so it has to stay while the
        // other's entry is there.
        EXPECT_EQ(DefaultOf(kVersion), L"PackerBridge 1.0 タイプ ライブラリ");
        // The other's own unregistration, as this one's would be.
        kRoot.DeleteTree(other);
    }
    // The last one takes the keys that both share.
    ASSERT_EQ(RunProgram(Format(L"regsvr32 /s \"%s\"", plugin)).exitCode, 0u);
    ASSERT_EQ(RunProgram(Format(L"regsvr32 /s /u \"%s\"", plugin)).exitCode, 0u);
    // Looks at the library's topmost key: with no other platform's entry left, the version and
    // locale keys below it must have gone too.
    EXPECT_FALSE(kRoot.Open(L"TypeLib\\{64AE3EDD-AF16-4DC7-A68A-19E993E875E9}"));
}

// The plug-in's library holds its class alone and takes IPlugin from the host's library.
TEST_F(PluginRegistration, TheLibraryImportsThePluginInterfaceFromTheHost) {
    constexpr wchar_t kPluginInterface[] = L"Interface\\{02F01A1A-4D1B-436D-842C-B19CA8AAF8D1}";
    constexpr GUID kPluginLibrary = {
        0x64AE3EDD, 0xAF16, 0x4DC7, {0xA6, 0x8A, 0x19, 0xE9, 0x93, 0xE8, 0x75, 0xE9}};
    const SYSKIND platform = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
    const std::wstring plugin = ModulePath(L"PackerBridge.qbp");
    ComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, so the registry checks further down
    // see only what the test itself registers.
    ASSERT_HRESULT_SUCCEEDED(LoadTypeLibEx(plugin.c_str(), REGKIND_NONE, library.put()));
    // An interface that is imported does not count among the library's own types; a copy of
    // IPlugin in the library would make this 2.
    EXPECT_EQ(library->GetTypeInfoCount(), 1u);
    TLIBATTR* libraryAttributes = nullptr;
    ASSERT_HRESULT_SUCCEEDED(library->GetLibAttr(&libraryAttributes));
    EXPECT_EQ(GuidText(libraryAttributes->guid), L"{64AE3EDD-AF16-4DC7-A68A-19E993E875E9}");
    EXPECT_EQ(libraryAttributes->lcid, 0u);
    EXPECT_EQ(libraryAttributes->syskind, platform);
    EXPECT_EQ(libraryAttributes->wMajorVerNum, 1);
    EXPECT_EQ(libraryAttributes->wMinorVerNum, 0);
    // The masked flag only tells that the library exists on disk, so it is left out of the
    // comparison.
    EXPECT_EQ(libraryAttributes->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
    library->ReleaseTLibAttr(libraryAttributes);
    Bstr name, help;
    // Index -1 asks for the documentation of the library itself, not of one of its types.
    ASSERT_HRESULT_SUCCEEDED(
        library->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr));
    EXPECT_EQ(name.str(), L"PackerBridgeLib");
    EXPECT_EQ(help.str(), L"PackerBridge 1.0 タイプ ライブラリ");

    ComPtr<ITypeInfo> coclass;
    ASSERT_HRESULT_SUCCEEDED(library->GetTypeInfo(0, coclass.put()));
    TYPEATTR* attributes = nullptr;
    ASSERT_HRESULT_SUCCEEDED(coclass->GetTypeAttr(&attributes));
    EXPECT_EQ(GuidText(attributes->guid), L"{2292E152-EB1B-4F4B-9463-985F906E4660}");
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_EQ(attributes->wTypeFlags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(attributes->cImplTypes, 1);
    // Neither count can be negative, so a sum of 0 means that both are 0; the version check below
    // works the same way.
    EXPECT_EQ(attributes->cFuncs + attributes->cVars, 0);
    EXPECT_EQ(attributes->wMajorVerNum + attributes->wMinorVerNum, 0);
    coclass->ReleaseTypeAttr(attributes);
    ASSERT_HRESULT_SUCCEEDED(
        coclass->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr));
    EXPECT_EQ(name.str(), L"PackerBridgePlugin");
    EXPECT_EQ(help.str(), L"PackerBridgePlugin Class");
    INT flags = 0;
    EXPECT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    // None of the interface's names are left behind.
    for (const auto& [text, expected] :
         {std::pair{L"PackerBridgePlugin", TRUE}, std::pair{L"IPlugin", FALSE},
          std::pair{L"AvailableFormats", FALSE}}) {
        // IsName may write the library's own spelling into the buffer, so it gets a writable copy
        // and not the literal.
        std::wstring buffer = text;
        // Starts as the opposite of what is expected, so a call that leaves it unset fails the
        // check.
        BOOL found = !expected;
        EXPECT_EQ(library->IsName(buffer.data(), 0, &found), S_OK);
        EXPECT_EQ(found, expected) << buffer;
    }

    // Registering the library alone claims no interface.
    kRoot.DeleteTree(kPluginInterface);
    // The path is copied for a parameter that may want a writable string; the temporary lives
    // until the call returns.
    ASSERT_HRESULT_SUCCEEDED(RegisterTypeLib(library.get(), std::wstring(plugin).data(), nullptr));
    EXPECT_FALSE(kRoot.Open(kPluginInterface));
    // Version, locale and platform must be those checked above, as together they pick the entry to
    // remove.
    EXPECT_HRESULT_SUCCEEDED(UnRegisterTypeLib(kPluginLibrary, 1, 0, 0, platform));

    // The interface resolves through the host's registered library.
    ASSERT_EQ(RunProgram(Format(L"regsvr32 /s \"%s\"", ModulePath(L"Quillbox.qbx"))).exitCode, 0u);
    // The class holds only a reference to the interface. GetRefTypeInfo has to find the host's
    // library through the registry to resolve it, so the host must be registered by then.
    HREFTYPE reference = 0;
    ASSERT_HRESULT_SUCCEEDED(coclass->GetRefTypeOfImplType(0, &reference));
    ComPtr<ITypeInfo> plugInterface;
    ASSERT_HRESULT_SUCCEEDED(coclass->GetRefTypeInfo(reference, plugInterface.put()));
    ASSERT_HRESULT_SUCCEEDED(plugInterface->GetTypeAttr(&attributes));
    EXPECT_EQ(GuidText(attributes->guid), L"{02F01A1A-4D1B-436D-842C-B19CA8AAF8D1}");
    plugInterface->ReleaseTypeAttr(attributes);
    ComPtr<ITypeLib> host;
    UINT index = 0;
    ASSERT_HRESULT_SUCCEEDED(plugInterface->GetContainingTypeLib(host.put(), &index));
    ASSERT_HRESULT_SUCCEEDED(host->GetLibAttr(&libraryAttributes));
    // The interface's containing library is the host's, so its definition was not taken from a
    // copy in the plug-in.
    EXPECT_EQ(GuidText(libraryAttributes->guid), GuidText(LIBID_QuillboxLib));
    host->ReleaseTLibAttr(libraryAttributes);
}

TEST_F(Module, ClassObjectsAreServedForItsClassesOnly) {
    ComPtr<IClassFactory> factory;
    // Inside this fixture the name Module means the fixture class, so the base's function of the
    // same name needs its qualifier.
    const auto getClassObject = FindExport<HRESULT WINAPI(REFCLSID, REFIID, void**)>(
        InstalledTest::Module(), "DllGetClassObject");
    ASSERT_HRESULT_SUCCEEDED(getClassObject(CLSID_Manager, IID_PPV_ARGS(factory.put())));
    ComPtr<IManager> manager;
    ASSERT_HRESULT_SUCCEEDED(factory->CreateInstance(nullptr, IID_PPV_ARGS(manager.put())));
    LONG version = 0;
    EXPECT_EQ(manager->get_Version(&version), S_OK);
    EXPECT_EQ(version, 0x01000000);

    ComPtr<IClassFactory> none;
    // An interface's identifier names no class, so it stands for any class that the module does
    // not serve.
    EXPECT_EQ(getClassObject(IID_IManager, IID_PPV_ARGS(none.put())), CLASS_E_CLASSNOTAVAILABLE);
}

// Another program's file type keeps what it had once our association is gone.
TEST_F(Module, AssociatingAnotherProgramsTypeAndClearingItRestoresIt) {
    kRoot.Create(L".zip").SetDefault(L"Other.Zip");
    const RegistryKey other = kRoot.Create(L"Other.Zip");
    other.SetDefault(L"Other's zip");
    other.SetString(L"InfoTip", L"Other's tip");
    other.Create(L"DefaultIcon")
        .SetValue({}, {REG_EXPAND_SZ, ToMultiByteLossy(L"%SystemRoot%\\other.dll,3", CP_UTF8)});
    other.Create(L"shell").SetDefault(L"open");
    other.Create(L"shell\\open\\command").SetDefault(L"other.exe \"%1\"");
    // Holds types as well as bytes, so an expandable string that came back as a plain one would
    // count as a difference.
    const RegistryTree before = ReadTree(L"Other.Zip");
    const ScopeExit cleanUp([] { kRoot.DeleteTree(L"Other.Zip"); });

    EXPECT_EQ(Associate(L"zip", -1), S_OK);
    // Of the low eight bits, all but 0x40 are reported: 0xFF - 0x40 = 0xBF.
    EXPECT_EQ(AssociatedWith(L"zip"), 0xBF);
    // The extension keeps pointing to the other program's type. The association is written into
    // that type, and the default value it replaces is kept as QWBackup.
    EXPECT_EQ(DefaultOf(L".zip"), L"Other.Zip");
    EXPECT_EQ(DefaultOf(L"Other.Zip"), L"ZIP 圧縮フォルダ");
    EXPECT_EQ(other.GetString(L"QWBackup"), L"Other's zip");
    EXPECT_EQ(DefaultOf(L"Other.Zip\\DefaultIcon"), ModulePath(L"Quillbox.qbx"));
    EXPECT_EQ(DefaultOf(L"Other.Zip\\shell"), L"explore");
    EXPECT_EQ(DefaultOf(L"Other.Zip\\CLSID"), L"{17AD9C98-ED47-407B-BE36-7A6970000000}");
    EXPECT_EQ(DefaultOf(kZipFolderClass + std::wstring(L"\\InprocServer32")),
              ModulePath(L"Quillbox.qbx"));
    // The literal holds a zero byte, so its length is given; without the 4 the string would end
    // after two bytes.
    EXPECT_EQ(kRoot.Open(kZipFolderClass).Open(L"ShellFolder").GetValue(L"Attributes")->bytes,
              std::string("\x23\x01\x00\xA0", 4));
    EXPECT_EQ(DefaultOf(L"Other.Zip\\shell\\explore\\command"), L"explorer.exe /idlist,%I,%L");
    EXPECT_EQ(DefaultOf(L"Other.Zip\\" + std::wstring(kContextMenuHandler)),
              L"{1B62A0D9-8DF4-4FAB-B51B-994DFBD2AB78}");
    EXPECT_FALSE(kRoot.Open(L"Other.Zip\\" + std::wstring(kDragDropHandler)));

    // The flags that get reports are what a put compares with; -1 has bits that it never reports.
    EXPECT_EQ(Associate(L"zip", 0xBF), S_FALSE);
    // This puts the association a second time over itself. If it saved our own type name as the
    // backup, the comparison with the snapshot below would fail.
    EXPECT_EQ(Associate(L"zip", -1), S_OK);
    EXPECT_EQ(Associate(L"zip", 0), S_OK);
    EXPECT_EQ(AssociatedWith(L"zip"), 0);
    EXPECT_EQ(ReadTree(L"Other.Zip"), before);
    // The folder class exists only for this association, so clearing the flags removes it as well.
    EXPECT_FALSE(kRoot.Open(kZipFolderClass));
}

TEST_F(Module, AnExploreVerbThatIsNotOursStays) {
    kRoot.Create(L".zip").SetDefault(L"Other.Zip");
    kRoot.Create(L"Other.Zip\\shell\\explore\\command").SetDefault(L"other.exe /browse \"%1\"");
    const ScopeExit cleanUp([] { kRoot.DeleteTree(L"Other.Zip"); });

    // The get reports the verb's bit though the command is another program's, and clearing the
    // flags still must not delete that command.
    EXPECT_EQ(AssociatedWith(L"zip"), AssocExploreVerb);
    EXPECT_EQ(Associate(L"zip", 0), S_OK);
    EXPECT_EQ(DefaultOf(L"Other.Zip\\shell\\explore\\command"), L"other.exe /browse \"%1\"");
}

TEST_F(Module, AnAssociationThatCannotBeWrittenWholeFails) {
    // Below a volatile key the registry makes no lasting one, so the icon's key cannot be made.
    kRoot.Create(L".zip").SetDefault(L"Other.Zip");
    HKEY volatileKey;
    // Makes the type's key volatile before the module gets to it. Values can be written to such a
    // key, but a lasting subkey such as DefaultIcon is refused.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Other.Zip", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &volatileKey, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(volatileKey);
    const ScopeExit cleanUp([] { kRoot.DeleteTree(L"Other.Zip"); });

    EXPECT_EQ(Associate(L"zip", AssocTypeName | AssocIcon),
              HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    // The type name was written before the icon failed and is not taken back, so the get reports
    // that part alone.
    EXPECT_EQ(AssociatedWith(L"zip"), AssocTypeName);
}

TEST_F(Module, EachShellTargetTakesOnlyItsOwnBits) {
    struct Case {
        const wchar_t* target;
        const wchar_t* key;
        LONG flags;
    };
    for (const Case& c : {Case{L"drive", L"drive", AssocDragDropMenu},
                          Case{L"directory", L"directory", AssocContextMenu | AssocDragDropMenu},
                          Case{L"folder", L"folder", AssocContextMenu | AssocDragDropMenu},
                          Case{L"file", L"*", AssocContextMenu}}) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Associate(c.target, -1), S_OK);
        // Each put asks for every bit with -1, and the get shows which of them the target takes; a
        // drive, for one, takes the drag-and-drop menu but not the context menu.
        EXPECT_EQ(AssociatedWith(c.target), c.flags);
        const std::wstring key = c.key;
        // The target "file" is registered under the key "*", which is why key and target are
        // separate fields.
        EXPECT_EQ(static_cast<bool>(kRoot.Open(key + L"\\" + kContextMenuHandler)),
                  (c.flags & AssocContextMenu) != 0);
        EXPECT_EQ(static_cast<bool>(kRoot.Open(key + L"\\" + kDragDropHandler)),
                  (c.flags & AssocDragDropMenu) != 0);
        EXPECT_EQ(Associate(c.target, 0), S_OK);
        EXPECT_EQ(AssociatedWith(c.target), 0);
    }
}

TEST_F(Module, ProgramsBrowseAsFoldersButStillOpenWhenDoubleClicked) {
    // As Windows has it.
    kRoot.Create(L".exe").SetDefault(L"exefile");
    const std::wstring type = L"exefile";
    // An empty default names no verb. Once an explore verb is added beside open, the default has
    // to be set to open for a double click to go on starting the program.
    kRoot.Create(type + L"\\shell").SetDefault(L"");
    kRoot.Create(type + L"\\shell\\open\\command").SetDefault(L"\"%1\" %*");
    EXPECT_EQ(Associate(L"exe", -1), S_OK);
    EXPECT_EQ(AssociatedWith(L"exe"), AssocFolderClsid | AssocExploreVerb | AssocContextMenu);
    EXPECT_EQ(DefaultOf(type + L"\\shell"), L"open");
    EXPECT_EQ(DefaultOf(type + L"\\CLSID"), L"{17AD9C98-ED47-407B-BE36-657865000000}");
    EXPECT_EQ(Associate(L"exe", 0), S_OK);
    EXPECT_EQ(AssociatedWith(L"exe"), 0);
    EXPECT_FALSE(kRoot.Open(L"CLSID\\{17AD9C98-ED47-407B-BE36-657865000000}"));
}

TEST_F(Module, AFormatThatIsNoTextEndsTheUninstallAndKeepsTheRegistration) {
    // Installs the Recording plug-in a second time under the name nulls.qbp. The uninstall test
    // below has no such copy, and there the same answer to the question ends with S_OK.
    PutFile(ModulePath(L"nulls.qbp"), GetFile(ModulePath(L"Recording.qbp")));
    ASSERT_EQ(Associate(L"rec", -1), S_OK);
    DialogDriver driver;
    // The answer is arranged before the call, because DllUnregisterServer does not return while
    // its question is open.
    driver.ExpectAndPress(IDYES);
    EXPECT_EQ(CallExport("DllUnregisterServer"), DISP_E_TYPEMISMATCH);
    driver.Wait();
    // Both keys still being there shows that the failure came before the registration and the
    // settings were removed, so the uninstall can be tried again.
    EXPECT_TRUE(kRoot.Open(kManagerClass));
    EXPECT_TRUE(kRoot.Open(L"Quillbox"));
}

TEST_F(Module, UninstallingKeepsTheSettingsOnlyWhenAskedTo) {
    const auto manager = CreateManager();
    Variant format(L"zip");
    ASSERT_HRESULT_SUCCEEDED(
        manager->put_Configurations(Bstr(L"ShellContextMenu.Format").get(), format));
    ASSERT_EQ(Associate(L"rec", -1), S_OK);
    ASSERT_EQ(Associate(L"folder", AssocContextMenu), S_OK);
    // Gives the pbd folder something to lose, so that the test can tell whether it was kept or
    // thrown away.
    PutFile(ModulePath(L"pbd\\zip.pbd"), "[Global]\r\n");

    {
        DialogDriver driver;
        // No to the question whether to delete all settings as well: the classes go, while the
        // stored format, the association of "rec" and the pbd folder stay.
        driver.ExpectAndPress(IDNO);
        EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
        const auto seen = driver.Wait();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, L"Quillbox");
        EXPECT_NE(seen[0].text.find(L"設定もすべて削除しますか？"), std::wstring::npos);
    }
    EXPECT_FALSE(kRoot.Open(kManagerClass));
    EXPECT_EQ(DefaultOf(L"Quillbox\\Configurations\\ShellContextMenu"), L"(absent)");
    EXPECT_EQ(kRoot.Open(L"Quillbox\\Configurations\\ShellContextMenu").GetString(L"Format"),
              L"zip");
    EXPECT_TRUE(kRoot.Open(L"recfile\\CLSID"));
    EXPECT_TRUE(PathExists(ModulePath(L"pbd")));

    // The second uninstall needs a registered module to start from, and it meets the settings that
    // the first one left.
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
    {
        DialogDriver driver;
        driver.ExpectAndPress(IDYES);
        EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
        driver.Wait();
    }
    EXPECT_FALSE(kRoot.Open(kManagerClass));
    for (const wchar_t* key : {L"Quillbox", L"Quillbox.Plugin", L"recfile\\shell\\explore",
                               L"folder\\shellex\\ContextMenuHandlers\\Quillbox.ShellContextMenu",
                               L"CLSID\\{17AD9C98-ED47-407B-BE36-726563000000}"}) {
        EXPECT_FALSE(kRoot.Open(key)) << ToMultiByteLossy(key, CP_UTF8);
    }
    // Values that had no backup are gone; their keys may stay.
    for (const wchar_t* key : {L"recfile", L"recfile\\CLSID", L"recfile\\DefaultIcon"}) {
        EXPECT_EQ(DefaultOf(key), L"(absent)") << ToMultiByteLossy(key, CP_UTF8);
    }
    EXPECT_FALSE(PathExists(ModulePath(L"pbd")));
    // The folder is moved to the recycle bin and not deleted for good, so files that the user put
    // there can be got back.
    EXPECT_TRUE(IsInRecycleBin(L"pbd"));
}

class Configurations : public Module {
protected:
    HRESULT Put(const wchar_t* name, const VARIANT& value) {
        return CreateManager()->put_Configurations(Bstr(name).get(), value);
    }
    // Preset with a default that a failure must leave.
    std::pair<HRESULT, Variant> Get(const wchar_t* name) {
        Variant value(LONG{-99});
        const HRESULT result = CreateManager()->get_Configurations(Bstr(name).get(), &value);
        return {result, value};
    }
    // Builds a variant of a type that the tests set by hand: the type first, then the callback
    // fills in the value. The callback has to write the union member that belongs to that type, as
    // nothing checks it.
    static Variant Of(VARTYPE type, auto set) {
        Variant value;
        value.vt = type;
        set(value);
        return value;
    }
};

// Makes a value comparable as text: its type number, a colon and its text, so the LONG 7 gives
// "3:7" and the string zip gives "8:zip". An array of variants becomes a list in brackets, and a
// value without a text form shows "?".
std::wstring Describe(const VARIANT& value) {
    if (value.vt == (VT_ARRAY | VT_VARIANT)) {
        return L"[" + JoinStrings(ListStrings(value.parray), L",") + L"]";
    }
    return Format(L"%d:", value.vt) + AsString(value).value_or(L"?");
}

TEST_F(Configurations, ValuesComeBackInTheTypeThatTheRegistryKeeps) {
    struct Case {
        Variant put;
        DWORD stored;
        std::wstring got;
    };
    // Small integers and booleans come back as LONG. 0x123456789 is 4886718345, more than 32 bits
    // hold, so it is kept as a QWORD; a floating-point number is kept as text. The byte 200 must
    // not turn into -56.
    const Case cases[] = {
        {Variant(L"zip"), REG_SZ, L"8:zip"},
        {Variant(LONG{7}), REG_DWORD, L"3:7"},
        {Of(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), REG_DWORD, L"3:0"},
        {Of(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), REG_DWORD, L"3:200"},
        {Of(VT_I8, [](VARIANT& v) { v.llVal = 0x123456789; }), REG_QWORD, L"20:4886718345"},
        {Of(VT_R8, [](VARIANT& v) { v.dblVal = 1.5; }), REG_SZ, L"8:1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToMultiByteLossy(c.got, CP_UTF8));
        // Every case writes the same name, so each put also replaces a value of another type. The
        // name is split at its first dot, which leaves "Menu.Order" as the value's name.
        EXPECT_EQ(Put(L"ShellContextMenu.Menu.Order", c.put), S_OK);
        const auto value =
            kRoot.Open(L"Quillbox\\Configurations\\ShellContextMenu").GetValue(L"Menu.Order");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, c.stored);
        const auto [result, got] = Get(L"ShellContextMenu.Menu.Order");
        EXPECT_EQ(result, S_OK);
        EXPECT_EQ(Describe(got), c.got);
    }

    // Deleting, and what is not there.
    EXPECT_EQ(Put(L"ShellContextMenu.Menu.Order", Variant()), S_OK);
    // Deleting what is already gone answers the plain number 2. It is not negative, so a caller
    // that tests with FAILED sees no failure.
    EXPECT_EQ(Put(L"ShellContextMenu.Menu.Order", Variant()), 2);
    for (const wchar_t* name : {L"ShellContextMenu.Menu.Order", L"Nowhere.Value"}) {
        const auto [result, got] = Get(name);
        EXPECT_EQ(result, E_ACCESSDENIED);
        EXPECT_EQ(Describe(got), L"3:-99");
    }
}

TEST_F(Configurations, ValuesWrittenByHandAreReadByTheirType) {
    const RegistryKey key = kRoot.Create(L"Quillbox\\Configurations\\ShellDragDropHandler");
    // The registry keeps strings as UTF-16, so the characters are taken over byte for byte, two
    // for each.
    const auto bytes = [](std::wstring_view text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    };
    // The view needs its length because of the zeros inside: three letters, a zero, one character,
    // a zero and the zero that ends the list make 7 characters.
    key.SetValue(L"List", {REG_MULTI_SZ, bytes(std::wstring_view(L"zip\0表\0\0", 7))});
    key.SetValue(L"Empty", {REG_MULTI_SZ, bytes(std::wstring_view(L"\0", 2))});
    // Eight characters and the literal's own terminator, which is stored with them, make 9.
    key.SetValue(L"Expanded", {REG_EXPAND_SZ, bytes(std::wstring_view(L"%TEMP%\\x", 9))});
    key.SetValue(L"Binary", {REG_BINARY, "\x01\x02"});

    wchar_t temp[MAX_PATH];
    // The expected text is built from this process's own TEMP.
    GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
    struct Case {
        const wchar_t* name;
        HRESULT result;
        std::wstring got;
    } const cases[] = {
        {L"List", S_OK, L"[zip,表]"},
        {L"Empty", S_OK, L"[]"},
        {L"Expanded", S_OK, L"8:" + std::wstring(temp) + L"\\x"},
        {L"Binary", E_FAIL, L"3:-99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToMultiByteLossy(c.name, CP_UTF8));
        const auto [result, got] = Get((L"ShellDragDropHandler." + std::wstring(c.name)).c_str());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Describe(got), c.got);
    }

    // An array is no setting that can be written.
    const auto [result, list] = Get(L"ShellDragDropHandler.List");
    EXPECT_HRESULT_FAILED(Put(L"ShellDragDropHandler.List", list));
}

TEST_F(Configurations, AFailedWriteIsAFailure) {
    // Windows limits a value's name to 16,383 characters.
    const std::wstring name = L"ShellContextMenu." + std::wstring(17000, L'x');
    EXPECT_HRESULT_FAILED(Put(name.c_str(), Variant(L"zip")));
    // Here the key is at fault: 300 characters are more than the 255 that the registry allows for
    // a key's name, so the failure comes before any value is written.
    const std::wstring key = L"ShellContextMenu\\" + std::wstring(300, L'k') + L".Value";
    EXPECT_HRESULT_FAILED(Put(key.c_str(), Variant(L"zip")));
}

}  // namespace
}  // namespace quillbox
