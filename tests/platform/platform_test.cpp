/*
 * Checks the platform layer by its observable results: COM identity and lifetime, the translation
 * of exceptions at entry points, dialogs and property pages, version packing, lists, and the
 * registry with its scripts. ThrowingDialog serves twice, alone and as the base of a property
 * page, so both are tested with a handler that throws during destruction. The registry tests work
 * on keys of their own under the classes root; one clears its key before it starts, the other when
 * it ends.
 */
#include <gtest/gtest.h>

#include "platform/com_object.h"
#include "platform/dialog_window.h"
#include "platform/module.h"
#include "platform/owners.h"
#include "platform/property_page.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/variant.h"

namespace quillbox {
namespace {

// Two unrelated interfaces give the object two IUnknown bases, which is what makes the identity
// check worthwhile. The methods are never needed and only refuse.
class Persistent : public ComObject<IPersistFolder, IObjectWithSite> {
public:
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP Initialize(LPCITEMIDLIST) override { return E_NOTIMPL; }
    STDMETHODIMP SetSite(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSite(REFIID, void**) override { return E_NOTIMPL; }
};

TEST(ComObjects, AnswerTheirInterfacesWithOneIdentityAndLockTheModule) {
    auto site = Query<IObjectWithSite>(MakeCom<Persistent>());
    EXPECT_TRUE(IsModuleLocked());
    // COM requires the same IUnknown pointer whichever interface is asked. IPersist is not in the
    // class's list; it is reached as the base of IPersistFolder.
    EXPECT_EQ(Query<IUnknown>(Query<IPersist>(site)), Query<IUnknown>(site));
    EXPECT_TRUE(Query<IPersistFolder>(site));
    // The derived interface must be refused, since only its base is implemented.
    EXPECT_FALSE(Query<IPersistFolder2>(site));
    site.reset();
    EXPECT_FALSE(IsModuleLocked());
}

TEST(ComObjects, AreNotRevivedWhileBeingDestroyed) {
    // Starts as true, so the test also fails if the destructor never runs. It is static because a
    // local class cannot use the function's automatic variables.
    static bool revived = true;
    struct Dying : Persistent {
        // The count has already dropped to zero here, so TryShare must hand out nothing; a new
        // reference would outlive the object.
        ~Dying() override { revived = static_cast<bool>(TryShare(this)); }
    };
    MakeCom<Dying>();
    EXPECT_FALSE(revived);
}

TEST(EntryPoints, TurnExceptionsIntoResultsAndRestoreTheLocale) {
    SetThreadLocale(0x409);
    // E_ABORT means that the condition was false: inside Entry the locale is Japanese although the
    // thread's was English (0x409).
    EXPECT_EQ(Entry([] { Require(PRIMARYLANGID(GetThreadLocale()) != LANG_JAPANESE, E_ABORT); }),
              E_ABORT);
    EXPECT_EQ(Entry([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(Entry([] { throw 1; }), E_FAIL);
    // The three calls above all ended in exceptions, and the caller's locale is back nevertheless.
    EXPECT_EQ(GetThreadLocale(), 0x409u);
    SetThreadLocale(0x411);
    EXPECT_EQ(Entry([] { Require(GetThreadLocale() == 0x411, E_ABORT); }), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x411u);
    SetThreadLocale(0x409);

    int value = 7;
    EXPECT_EQ(Entry(&value, []() -> int { Throw(E_PENDING); }), E_PENDING);
    // A failing call clears its output, so the 7 does not survive.
    EXPECT_EQ(value, 0);
    // A missing output pointer is reported in place of the body's own E_PENDING.
    EXPECT_EQ(Entry(static_cast<int*>(nullptr), []() -> int { Throw(E_PENDING); }), E_POINTER);
}

constexpr UINT kTestDialog = 600;

// Throws for WM_APP and WM_DESTROY, answers 42 for WM_APP + 1.
class ThrowingDialog : public DialogWindow {
public:
    bool finished = false;

protected:
    std::optional<INT_PTR> ProcessWindowMessage(UINT message, WPARAM, LPARAM) override {
        if (message == WM_APP || message == WM_DESTROY) Throw(E_FAIL);
        if (message == WM_APP + 1) return 42;
        // An empty result means "not handled" and is different from a handled message whose answer
        // is 0.
        return {};
    }
    void OnFinalMessage() override { finished = true; }
};

// An exception must not unwind through user32 into whoever sent the message.
TEST(Dialogs, AHandlerThatThrowsLeavesItsMessageToTheDialogManager) {
    ThrowingDialog dialog;
    const HWND window = dialog.Create(nullptr, kTestDialog);
    ASSERT_TRUE(window);
    EXPECT_EQ(SendMessageW(window, WM_APP, 0, 0), 0);
    EXPECT_EQ(SendMessageW(window, WM_APP + 1, 0, 0), 42);
    // The handler throws on WM_DESTROY, yet destruction must run to its end: the final message
    // arrives and the window handle is cleared.
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(dialog.finished);
    EXPECT_FALSE(dialog.window());
}

class PlainPage final : public PropertyPage<ThrowingDialog> {
public:
    PlainPage() : PropertyPage(kTestDialog) {}

protected:
    std::wstring Title() override { return L"Plain"; }
    void ApplyChanges() override {}
};

TEST(PropertyPages, AreActivatedOnlyWhereTheFrameSays) {
    const auto page = MakeCom<PlainPage>();
    EXPECT_EQ(page->Activate(nullptr, nullptr, TRUE), E_POINTER);
    EXPECT_FALSE(page->window());

    RECT area{10, 20, 110, 100};
    // A null parent is accepted; only the rectangle is required. Its width is 110 - 10 = 100.
    ASSERT_EQ(page->Activate(nullptr, &area, TRUE), S_OK);
    RECT placed{};
    GetWindowRect(page->window(), &placed);
    EXPECT_EQ(placed.right - placed.left, 100);
    // A page that is already active refuses a second activation.
    EXPECT_EQ(page->Activate(nullptr, &area, TRUE), E_UNEXPECTED);
    EXPECT_EQ(page->Move(nullptr), E_POINTER);
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(page->window());
}

// The version is read from the running program. 260 is 0x104 and leaves 04, 300 is 0x12C and
// leaves 2C.
TEST(Modules, PackTheProductVersionOneByteAPart) {
    // 2.3.260.300: each part keeps its low byte.
    EXPECT_EQ(GetModuleVersion(GetModuleHandleW(nullptr)), 0x0203042C);
}

TEST(Lists, SkipWhatIsNoTextExceptAmongFileNames) {
    Variant null;
    null.vt = VT_NULL;
    const SafeArray list = MakeList({Variant(L"a"), null, Variant(5L)});
    // The number is converted to text and the null is dropped. For file names the same null makes
    // the whole list fail.
    EXPECT_EQ(ListStrings(list.get()), (std::vector<std::wstring>{L"a", L"5"}));
    EXPECT_EQ(Try([&] { ListFileNames(list.get()); }), E_FAIL);

    // An array of plain strings is refused, even an empty-valued one: the elements must be
    // variants.
    const SafeArray strings(SafeArrayCreateVector(VT_BSTR, 0, 1));
    EXPECT_EQ(Try([&] { ListStrings(strings.get()); }), E_INVALIDARG);
}

TEST(Registrar, WritesAndRemovesKeysByTheirKind) {
    constexpr wchar_t kScript[] =
        LR"(HKCR { NoRemove RegistrarTest = s '100%% it''s' {
        val Number = d '0xA0000123'
        ForceRemove Replaced = s '%MODULE%'
        Plain { Inner }
        Shared
    } })";
    // The value contains a quote, a brace and a percent sign, so it survives only if it is
    // inserted without being read as script.
    const ScriptVariables variables{{L"MODULE", L"C:\\o' } 5%\\x"}};
    RegistryKey::ClassesRoot().DeleteTree(L"RegistrarTest");
    const RegistryKey key = RegistryKey::ClassesRoot().Create(L"RegistrarTest");
    // These two keys exist before the script runs: ForceRemove must clear the first, while the
    // second must survive the removal.
    key.Create(L"Replaced\\Stale");
    key.Create(L"Shared\\Foreign");

    RegisterScript(kScript, variables);
    EXPECT_EQ(key.GetString(), L"100% it's");
    // The number is stored with its low byte first. The length is given because the text contains
    // a zero byte.
    EXPECT_EQ(key.GetValue(L"Number")->bytes, std::string("\x23\x01\x00\xA0", 4));
    EXPECT_EQ(key.Open(L"Replaced").GetString(), variables.at(L"MODULE"));
    EXPECT_FALSE(key.Open(L"Replaced\\Stale"));
    EXPECT_TRUE(key.Open(L"Plain\\Inner"));

    UnregisterScript(kScript, variables);
    // RegistrarTest stays because of NoRemove, and Shared because it holds a subkey that the
    // script does not know.
    EXPECT_EQ(key.SubkeyNames(), std::vector<std::wstring>{L"Shared"});
    EXPECT_FALSE(key.GetValue(L"Number"));

    // The script breaks off inside Half, and the failure must not leave that key behind.
    EXPECT_HRESULT_FAILED(Try([&] { RegisterScript(L"HKCR { RegistrarTest { Half ", variables); }));
    EXPECT_FALSE(key.Open(L"Half"));
}

// Texts written without a terminator come back with the bytes that were written, whatever lies
// after them in memory: restoring another program's value must not change it.
TEST(Registry, TextsWithoutTerminatorKeepTheirBytes) {
    const RegistryKey key = RegistryKey::ClassesRoot().Create(L"RegistryTest");
    // Removes the key even if an assertion ends the test early.
    const ScopeExit cleanUp([] { RegistryKey::ClassesRoot().DeleteTree(L"RegistryTest"); });
    // An even and an odd size: 25 bytes are not a whole number of wide characters, and the last
    // byte must still come back.
    for (const size_t size : {24u, 25u}) {
        std::string bytes(64, '\0');
        bytes.replace(0, size, std::string(size, 'x'));
        bytes.resize(size);  // what follows the data in memory reads as a wide terminator
        for (const DWORD type : {DWORD{REG_SZ}, DWORD{REG_EXPAND_SZ}}) {
            key.SetValue(L"Value", {type, bytes});
            const auto value = key.GetValue(L"Value");
            ASSERT_TRUE(value);
            EXPECT_EQ(value->type, type);
            EXPECT_EQ(value->bytes, bytes) << size;
        }
    }
}

}  // namespace
}  // namespace quillbox
