/*
 * Answers for the WebBrowser control inside the test process: pages from HTML resources become a
 * tree of HtmlNode, and hand-built COM objects present that tree to the host. Page state lives in
 * the nodes, while the objects around them hold references and event sinks. The host creates a
 * Browser through the registered class factory, gives it a window with DoVerb and calls Navigate;
 * the load then runs from the window's messages and fires the browser events. Tests reach the same
 * page through StandInView, whose methods run on the browser window's thread by way of RunOn.
 */
#include "support/stand_in_browser.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <mshtml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>

#include "common/paths.h"
#include "platform/code_page.h"
#include "platform/com_object.h"
#include "platform/variant.h"
#include "support/html_tree.h"
#include "support/stand_in_slots.h"
#include "support/wait.h"

namespace quillbox {
namespace {

// MinGW's uuid library lacks it.
constexpr IID kHtmlDocumentEvents = {
    0x3050f260, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};

// ---- Interface tables whose unused slots answer E_NOTIMPL ----------------------------------
//
// Each unused slot has a stub of its method's own signature (see stand_in_slots.cpp), and each
// method set here is called through a function of the interface's calling convention, so that the
// tables are sound in 32-bit code too, where a method removes its arguments from the stack.

class Object;

// What an interface pointer handed out here really points to. COM callers read the method table
// from the first word, so table has to stay the first member; owner leads a method back to its
// object.
struct Cell {
    void** table;
    Object* owner;
};

constexpr size_t kSlots = 512;

// The slot of a virtual method: GCC keeps one plus its byte offset in the pointer's first word.
template <class Method>
size_t SlotOf(Method method) {
    // Overlays the member pointer's two words. With 8-byte pointers, the fourth method lies at
    // byte 24, is kept as 25, and gives (25 - 1) / 8 = 3. A non-virtual method would hold a code
    // address here and give a meaningless slot.
    struct {
        ptrdiff_t pointer;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof(method) == sizeof(raw));
    std::memcpy(&raw, &method, sizeof(raw));
    return static_cast<size_t>(raw.pointer - 1) / sizeof(void*);
}

// A COM object put together at run time: its constructor offers one cell per interface, and all
// cells share this one reference count. The destructor is virtual because Release deletes through
// this base.
class Object {
public:
    virtual ~Object() = default;

    ULONG AddRef() { return ++references_; }
    ULONG Release() {
        // Kept in a local, because references_ is gone once the object has deleted itself.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // Lends a pointer without counting a reference; callers that pass it on add one, as QueryCell
    // and Give do. IUnknown is answered with the first cell every time, because COM callers
    // compare that pointer to tell whether two interfaces belong to the same object.
    void* Find(REFIID iid) {
        if (iid == IID_IUnknown) return cells_.empty() ? nullptr : &cells_.front().second;
        for (auto& [id, cell] : cells_) {
            if (id == iid) return &cell;
        }
        return nullptr;
    }

    template <class I>
    I* As() {
        return static_cast<I*>(Find(__uuidof(I)));
    }

protected:
    // One table may be offered under several ids when the interfaces derive from each other, since
    // a derived interface starts with its base's slots.
    void Offer(REFIID iid, void** table) { cells_.emplace_back(iid, Cell{table, this}); }

private:
    // Starts at 1, the reference of whoever called new; Ref's constructor adopts it rather than
    // adding another.
    std::atomic<ULONG> references_ = 1;
    // Never grows after construction, so that handed-out cells stay where they are.
    std::vector<std::pair<IID, Cell>> cells_;
};

// T must be the class that offered the cell's table. Nothing checks this, so a lambda set in a
// class's table has to name that same class.
template <class T>
T& Owner(void* cell) {
    return *static_cast<T*>(static_cast<Cell*>(cell)->owner);
}

// Serves the cells of all objects, as slot 0 of each table, so asking through one interface finds
// the others. On an unknown id *out is already null from Find, as COM requires.
HRESULT STDMETHODCALLTYPE QueryCell(void* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = static_cast<Cell*>(self)->owner->Find(iid);
    if (!*out) return E_NOINTERFACE;
    static_cast<Cell*>(self)->owner->AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE AddRefCell(void* self) {
    return static_cast<Cell*>(self)->owner->AddRef();
}

ULONG STDMETHODCALLTYPE ReleaseCell(void* self) {
    return static_cast<Cell*>(self)->owner->Release();
}

// The table of interface I, or of an interface derived from it that the stand-in answers for I.
template <class I>
class Table {
public:
    // Starts from the generated stubs so that a method nobody set still answers. The count has to
    // cover at least IUnknown's three methods, which are replaced below by functions that work on
    // cells; slots past the count stay null.
    Table() {
        const GeneratedSlots generated = GeneratedSlotsOf(__uuidof(I));
        if (generated.count < 3 || generated.count > kSlots) std::abort();
        std::fill(std::begin(slots_), std::end(slots_), nullptr);
        std::copy_n(generated.slots, generated.count, slots_);
        slots_[0] = reinterpret_cast<void*>(QueryCell);
        slots_[1] = reinterpret_cast<void*>(AddRefCell);
        slots_[2] = reinterpret_cast<void*>(ReleaseCell);
    }

    // The method's slot runs the function, a lambda without captures, with the object's cell
    // before the method's own arguments.
    template <class Result, class Interface, class... Arguments, class Function>
    Table& Set(Result (STDMETHODCALLTYPE Interface::*method)(Arguments...), Function) {
        // Only the function's type reaches Call, which makes a new instance of it, so the lambda
        // must have no state. Interface may be a base of I: IDispatch::Invoke can be set in an
        // IHTMLElement table, where it has the same slot.
        static_assert(std::is_base_of_v<Interface, I> && std::is_empty_v<Function>);
        slots_[SlotOf(method)] = reinterpret_cast<void*>(&Call<Function, Result, Arguments...>);
        return *this;
    }

    // Cells keep this address, so a table must outlive its objects and must not move; the classes
    // here therefore keep their tables in function-local statics.
    void** slots() { return slots_; }

private:
    template <class Function, class Result, class... Arguments>
    static Result STDMETHODCALLTYPE Call(void* self, Arguments... arguments) {
        return Function{}(self, arguments...);
    }

    void* slots_[kSlots];
};

// Holds a reference to an Object, as a ComPtr does to an interface.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* object) : object_(object) {}  // adopts
    Ref(const Ref& other) : object_(other.object_) {
        if (object_) object_->AddRef();
    }
    // Takes the new value by copy, which already owns its reference; the swap leaves the old
    // object to be released when the parameter goes.
    Ref& operator=(Ref other) {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (object_) object_->Release();
    }
    T* operator->() const { return object_; }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

template <class T, class... Arguments>
Ref<T> Make(Arguments&&... arguments) {
    return Ref<T>(new T(std::forward<Arguments>(arguments)...));
}

// Hands an interface of an object to a caller, with a reference.
template <class I, class T>
HRESULT Give(const Ref<T>& object, I** out) {
    // A missing object, or one that does not offer I, yields null and still S_OK, so callers have
    // to test the pointer. get_event uses this to report that no event is running.
    if (!out) return E_POINTER;
    *out = object ? object->template As<I>() : nullptr;
    if (*out) object->AddRef();
    return S_OK;
}

// ---- Connection points --------------------------------------------------------------------

class ConnectionPoint final : public Object {
public:
    explicit ConnectionPoint(IID events) : events_(events) {
        Offer(IID_IConnectionPoint, Methods());
    }

    const IID& events() const { return events_; }

    // Calls every sink; false when one answered VARIANT_FALSE.
    bool Fire(DISPID id, std::vector<VARIANT> arguments = {}) {
        bool allowed = true;
        // A copy, because a handler may connect or disconnect sinks while it runs; the copied
        // ComPtrs also keep each sink alive until the round ends.
        const auto sinks = sinks_;
        for (const auto& [cookie, sink] : sinks) {
            // DISPPARAMS holds arguments last to first: {browser, url} arrives as rgvarg[0] = url
            // and rgvarg[1] = browser.
            std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
            DISPPARAMS parameters{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
            Variant result;
            sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &result,
                         nullptr, nullptr);
            // Only a result of type VT_BOOL that is false refuses; an empty result allows. The
            // remaining sinks are still called after a refusal.
            if (result.vt == VT_BOOL && !result.boolVal) allowed = false;
        }
        return allowed;
    }

    bool empty() const { return sinks_.empty(); }

private:
    static void** Methods() {
        static Table table = [] {
            Table<IConnectionPoint> t;
            t.Set(&IConnectionPoint::Advise, [](void* self, IUnknown* sink, DWORD* cookie) {
                auto& point = Owner<ConnectionPoint>(self);
                if (!sink || !cookie) return E_POINTER;
                // A sink is asked for the events' own interface, then for IDispatch.
                ComPtr<IDispatch> dispatch;
                void* found = nullptr;
                // For an event interface that is a dispinterface, the pointer found can be used as
                // an IDispatch. QueryInterface has already counted a reference, so Adopt takes it
                // over without another.
                if (SUCCEEDED(sink->QueryInterface(point.events_, &found))) {
                    dispatch = ComPtr<IDispatch>::Adopt(static_cast<IDispatch*>(found));
                } else {
                    dispatch = Query<IDispatch>(sink);
                }
                if (!dispatch) return CONNECT_E_CANNOTCONNECT;
                *cookie = ++point.next_;
                point.sinks_.emplace(*cookie, dispatch);
                return S_OK;
            });
            t.Set(&IConnectionPoint::Unadvise, [](void* self, DWORD cookie) {
                return Owner<ConnectionPoint>(self).sinks_.erase(cookie) ? S_OK
                                                                         : CONNECT_E_NOCONNECTION;
            });
            return t;
        }();
        return table.slots();
    }

    IID events_;
    DWORD next_ = 0;
    std::map<DWORD, ComPtr<IDispatch>> sinks_;
};

// An element's inner text, and an option's text, when they are set: the text is all it holds.
HRESULT ReplaceChildrenWithText(HtmlNode& node, BSTR text) {
    node.children.clear();
    auto child = std::make_shared<HtmlNode>();
    child->text = ToString(text);
    AppendChildren(node, {child});
    return S_OK;
}

// An object that offers connection points for some event interfaces.
template <class Base>
void** ContainerMethods() {
    static Table table = [] {
        Table<IConnectionPointContainer> t;
        t.Set(&IConnectionPointContainer::FindConnectionPoint,
              [](void* self, REFIID iid, IConnectionPoint** out) {
                  if (!out) return E_POINTER;
                  *out = nullptr;
                  const Ref<ConnectionPoint> point = Owner<Base>(self).PointFor(iid);
                  if (!point) return CONNECT_E_NOCONNECTION;
                  return Give(point, out);
              });
        return t;
    }();
    return table.slots();
}

// ---- The document --------------------------------------------------------------------------

class Document;

// The COM side of one node. It can be dropped and made again without losing page state, which is
// in the node, but event sinks live here and go with it. It holds a reference to the document, so
// the document outlives its elements.
class Element final : public Object {
public:
    Element(Document& document, std::shared_ptr<HtmlNode> node);
    ~Element() override;

    const std::shared_ptr<HtmlNode>& node() const { return node_; }
    // Elements offer click events under IDispatch itself, so a sink connects with that id and not
    // with an element event interface.
    Ref<ConnectionPoint> PointFor(REFIID iid) {
        return iid == IID_IDispatch ? events_ : Ref<ConnectionPoint>();
    }
    ConnectionPoint& events() { return *events_.get(); }
    Document& document() { return *document_; }

private:
    static void** ElementMethods();
    static void** Element2Methods();
    static void** CheckBoxMethods();
    static void** SelectMethods();
    static void** InputMethods();
    static void** OptionMethods();
    static void** ObjectMethods();

    Document* document_;
    std::shared_ptr<HtmlNode> node_;
    Ref<ConnectionPoint> events_ = Make<ConnectionPoint>(IID_IDispatch);
    Ref<Object> keepDocument_;
};

class Style final : public Object {
public:
    explicit Style(std::shared_ptr<HtmlNode> node) : node_(std::move(node)) {
        static Table table = [] {
            Table<IHTMLStyle> t;
            t.Set(&IHTMLStyle::put_display, [](void* self, BSTR value) {
                // Overwrites the whole style attribute with one declaration, such as display:none,
                // so the change shows up in the written HTML.
                Owner<Style>(self).node_->SetAttribute(L"style", L"display:" + ToString(value));
                return S_OK;
            });
            return t;
        }();
        Offer(IID_IHTMLStyle, table.slots());
    }

private:
    std::shared_ptr<HtmlNode> node_;
};

class EventObject final : public Object {
public:
    explicit EventObject(Ref<Element> source) : source_(std::move(source)) {
        static Table table = [] {
            Table<IHTMLEventObj> t;
            t.Set(&IHTMLEventObj::get_srcElement, [](void* self, IHTMLElement** out) {
                return Give(Owner<EventObject>(self).source_, out);
            });
            return t;
        }();
        Offer(IID_IHTMLEventObj, table.slots());
    }

private:
    Ref<Element> source_;
};

class View final : public Object {
public:
    View() {
        static Table table = [] {
            Table<IHTMLWindow2> t;
            t.Set(&IHTMLWindow2::get_event, [](void* self, IHTMLEventObj** out) {
                return Give(Owner<View>(self).event, out);
            });
            return t;
        }();
        Offer(IID_IHTMLWindow2, table.slots());
        Offer(IID_IDispatch, table.slots());
    }

    // Null outside an event, as in the browser.
    Ref<EventObject> event;
};

// A snapshot: the nodes are gathered when the collection is made, so elements added to the page
// later are not in it. It keeps the document alive but does not own the nodes.
class Collection final : public Object {
public:
    Collection(Document& document, std::vector<HtmlNode*> nodes);

private:
    Document* document_;
    std::vector<HtmlNode*> nodes_;
    Ref<Object> keepDocument_;
};

// Owns the tree of one loaded page and gives each node its Element on demand. Each load makes a
// new Document, so objects from an earlier page keep referring to the old tree.
class Document final : public Object {
public:
    Document(std::shared_ptr<HtmlNode> root) : root_(std::move(root)) {
        static Table table = [] {
            Table<IHTMLDocument2> t;
            t.Set(&IHTMLDocument2::get_all, [](void* self, IHTMLElementCollection** out) {
                auto& document = Owner<Document>(self);
                std::vector<HtmlNode*> all;
                ForEachElement(*document.root_, [&](HtmlNode& node) { all.push_back(&node); });
                return Give(Make<Collection>(document, all), out);
            });
            t.Set(&IHTMLDocument2::get_parentWindow, [](void* self, IHTMLWindow2** out) {
                return Give(Owner<Document>(self).view_, out);
            });
            t.Set(&IHTMLDocument2::createElement, [](void* self, BSTR tag, IHTMLElement** out) {
                // The node starts without a parent and is owned by its Element until something
                // puts it into the tree, as a select's add does.
                auto node = std::make_shared<HtmlNode>();
                node->tag = ToString(tag);
                return Give(Owner<Document>(self).ElementOf(node), out);
            });
            return t;
        }();
        static Table custom = [] {
            Table<ICustomDoc> t;
            t.Set(&ICustomDoc::SetUIHandler, [](void* self, IDocHostUIHandler* handler) {
                Owner<Document>(self).uiHandler_ = handler;
                return S_OK;
            });
            return t;
        }();
        Offer(IID_IHTMLDocument2, table.slots());
        Offer(IID_IDispatch, table.slots());
        Offer(__uuidof(ICustomDoc), custom.slots());
        Offer(IID_IConnectionPointContainer, ContainerMethods<Document>());
    }

    Ref<ConnectionPoint> PointFor(REFIID iid) {
        return iid == kHtmlDocumentEvents ? events_ : Ref<ConnectionPoint>();
    }

    HtmlNode& root() { return *root_; }

    // The control inside an OBJECT element.
    Ref<Object> ControlOf(HtmlNode* node) {
        // An element without a control gives an empty Ref, which get_object passes on as a null
        // pointer with S_OK.
        const auto found = controls_.find(node);
        return found == controls_.end() ? Ref<Object>() : found->second;
    }
    void SetControl(HtmlNode* node, Ref<Object> control) { controls_[node] = std::move(control); }

    // One object per node, so that identities compare.
    Ref<Element> ElementOf(const std::shared_ptr<HtmlNode>& node) {
        // A known element gets a reference added first, since Ref adopts. Make needs none, and the
        // Element's constructor enters the new object in elements_.
        if (const auto found = elements_.find(node.get()); found != elements_.end()) {
            found->second->AddRef();
            return Ref<Element>(found->second);
        }
        return Make<Element>(*this, node);
    }
    // The node must be in the tree: Shared finds its owner among the parent's children and gives
    // null otherwise.
    Ref<Element> ElementOf(HtmlNode* node) { return ElementOf(Shared(node)); }

    void Register(Element* element) { elements_[element->node().get()] = element; }
    void Forget(Element* element) {
        if (elements_[element->node().get()] == element) elements_.erase(element->node().get());
    }

    // A click as the browser handles it: the default action, the events of the element and its
    // ancestors, then the document's, any of which may cancel the default action.
    void Click(HtmlNode& node) {
        const bool box = node.tag == L"input" && (node.Attribute(L"type") == L"checkbox" ||
                                                  node.Attribute(L"type") == L"radio");
        // Handlers see the box already changed, as in a browser, so the earlier state is kept for
        // a cancel: an unchecked box is checked during the events and unchecked again when a sink
        // refuses.
        const bool before = node.checked;
        if (box) node.checked = node.Attribute(L"type") == L"radio" ? true : !node.checked;
        const Ref<Element> source = ElementOf(&node);
        view_->event = Make<EventObject>(source);
        bool allowed = true;
        // Nodes without an entry in elements_ have no Element and hence no sinks, so the climb
        // passes over them.
        for (HtmlNode* at = &node; at; at = at->parent) {
            if (const auto found = elements_.find(at); found != elements_.end()) {
                // Fire stands first so that && cannot skip it: after a refusal the ancestors and
                // the document are still told.
                allowed = found->second->events().Fire(DISPID_HTMLELEMENTEVENTS_ONCLICK) && allowed;
            }
        }
        allowed = events_->Fire(DISPID_HTMLDOCUMENTEVENTS_ONCLICK) && allowed;
        view_->event = {};
        if (box && !allowed) node.checked = before;
    }

    std::shared_ptr<HtmlNode> Shared(HtmlNode* node) {
        if (!node) return nullptr;
        // Nodes hold their parent as a plain pointer, so the shared owner has to be looked up. A
        // node without a parent is searched for directly under the root; a created element that
        // was not inserted is not found.
        HtmlNode* parent = node->parent ? node->parent : root_.get();
        for (const auto& child : parent->children) {
            if (child.get() == node) return child;
        }
        return nullptr;
    }

private:
    std::shared_ptr<HtmlNode> root_;
    Ref<View> view_ = Make<View>();
    Ref<ConnectionPoint> events_ = Make<ConnectionPoint>(kHtmlDocumentEvents);
    // Not counted: a reference here and the element's own hold on the document would keep both
    // alive for ever. Register and Forget, called from the Element's constructor and destructor,
    // keep the entries current.
    std::map<HtmlNode*, Element*> elements_;
    std::map<HtmlNode*, Ref<Object>> controls_;
    ComPtr<IDocHostUIHandler> uiHandler_;
};

Collection::Collection(Document& document, std::vector<HtmlNode*> nodes)
    : document_(&document), nodes_(std::move(nodes)) {
    document.AddRef();
    keepDocument_ = Ref<Object>(&document);
    static Table table = [] {
        Table<IHTMLElementCollection> t;
        t.Set(&IHTMLElementCollection::get_length, [](void* self, LONG* out) {
            if (!out) return E_POINTER;
            *out = static_cast<LONG>(Owner<Collection>(self).nodes_.size());
            return S_OK;
        });
        // By name: the element, or a collection when several share it; by number: that element.
        t.Set(&IHTMLElementCollection::item,
              [](void* self, VARIANT name, VARIANT, IDispatch** out) {
                  auto& collection = Owner<Collection>(self);
                  if (!out) return E_POINTER;
                  *out = nullptr;
                  std::vector<HtmlNode*> found;
                  if (name.vt == VT_BSTR) {
                      for (HtmlNode* node : collection.nodes_) {
                          if (node->Attribute(L"id") == ToString(name.bstrVal) ||
                              node->Attribute(L"name") == ToString(name.bstrVal)) {
                              found.push_back(node);
                          }
                      }
                  } else if (const auto index = AsInteger(name);
                             index && *index >= 0 &&
                             static_cast<size_t>(*index) < collection.nodes_.size()) {
                      found.push_back(collection.nodes_[static_cast<size_t>(*index)]);
                  }
                  // No match and an index out of range both answer S_OK with null.
                  if (found.empty()) return S_OK;
                  if (found.size() == 1) {
                      // Give picks the interface by the type of the out pointer. IHTMLElement
                      // derives from IDispatch, so the caller can use what it gets as the
                      // IDispatch it asked for.
                      return Give(collection.document_->ElementOf(found.front()),
                                  reinterpret_cast<IHTMLElement**>(out));
                  }
                  return Give(Make<Collection>(*collection.document_, found),
                              reinterpret_cast<IHTMLElementCollection**>(out));
              });
        return t;
    }();
    Offer(IID_IHTMLElementCollection, table.slots());
    Offer(IID_IDispatch, table.slots());
}

Element::Element(Document& document, std::shared_ptr<HtmlNode> node)
    : document_(&document), node_(std::move(node)) {
    document.AddRef();
    keepDocument_ = Ref<Object>(&document);
    Offer(IID_IHTMLElement, ElementMethods());
    Offer(IID_IDispatch, ElementMethods());
    Offer(IID_IHTMLElement2, Element2Methods());
    Offer(IID_IConnectionPointContainer, ContainerMethods<Element>());
    const std::wstring& tag = node_->tag;
    const std::wstring type = node_->Attribute(L"type");
    // The tag and type at creation decide which interfaces the element answers; changing the type
    // attribute later does not change them on this object.
    if (tag == L"input" && (type == L"checkbox" || type == L"radio")) {
        Offer(IID_IHTMLOptionButtonElement, CheckBoxMethods());
    }
    if (tag == L"select") Offer(IID_IHTMLSelectElement, SelectMethods());
    if (tag == L"input") Offer(IID_IHTMLInputElement, InputMethods());
    if (tag == L"option") Offer(IID_IHTMLOptionElement, OptionMethods());
    if (tag == L"object") Offer(IID_IHTMLObjectElement, ObjectMethods());
    document.Register(this);
}

Element::~Element() {
    // Members are destroyed after this body, so node_ and the document held by keepDocument_ are
    // still there for Forget.
    document_->Forget(this);
}

HRESULT GiveText(const std::wstring& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocString(text.c_str());
    return S_OK;
}

// Late-bound names: each attribute of the markup is an expando of that name, as in the old
// document modes; the value property has its own identifier.
constexpr DISPID kValueProperty = static_cast<DISPID>(0x800113ED);
// Expando ids count up from here: the first name seen gets 0x10000, the second 0x10001.
constexpr DISPID kFirstExpando = 0x10000;

// Shared by all elements and only ever extended, because an id is an index into it: removing or
// reordering a name would change what ids already handed out mean.
std::vector<std::wstring>& ExpandoNames() {
    static std::vector<std::wstring> names;
    return names;
}

// Goes through all names even after one fails, which leaves DISPID_UNKNOWN in its place and turns
// the result into DISP_E_UNKNOWNNAME. The name value is known on every element, with or without
// the attribute.
HRESULT ElementIdsOfNames(void* self, REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    const auto& node = *Owner<Element>(self).node();
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
        const std::wstring name = names[i];
        ids[i] = DISPID_UNKNOWN;
        if (name == L"value") {
            ids[i] = kValueProperty;
        } else if (node.HasAttribute(name)) {
            auto& known = ExpandoNames();
            auto at = std::ranges::find(known, name);
            if (at == known.end()) at = known.insert(known.end(), name);
            ids[i] = kFirstExpando + static_cast<DISPID>(at - known.begin());
        } else {
            result = DISP_E_UNKNOWNNAME;
        }
    }
    return result;
}

// Turns the id back into an attribute name and reads or writes that attribute as text. Ids come
// from a list common to all elements, so an id learned from one element names the same attribute
// on another.
HRESULT ElementInvoke(void* self, DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                      VARIANT* result, EXCEPINFO*, UINT*) {
    auto& node = *Owner<Element>(self).node();
    const auto& known = ExpandoNames();
    std::wstring name;
    if (id == kValueProperty) {
        name = L"value";
    } else if (id >= kFirstExpando && static_cast<size_t>(id - kFirstExpando) < known.size()) {
        name = known[static_cast<size_t>(id - kFirstExpando)];
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (flags & DISPATCH_PROPERTYPUT) {
        if (!parameters || parameters->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        const auto text = AsString(parameters->rgvarg[0]);
        if (!text) return DISP_E_TYPEMISMATCH;
        node.SetAttribute(name, *text);
        return S_OK;
    }
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (!result) return E_POINTER;
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(node.Attribute(name).c_str());
    return S_OK;
}

void** Element::ElementMethods() {
    static Table table = [] {
        Table<IHTMLElement> t;
        t.Set(&IHTMLElement::get_id, [](void* self, BSTR* out) {
            return GiveText(Owner<Element>(self).node_->Attribute(L"id"), out);
        });
        t.Set(&IHTMLElement::get_className, [](void* self, BSTR* out) {
            const auto& node = *Owner<Element>(self).node_;
            if (!out) return E_POINTER;
            // An element without the attribute has no class name at all.
            *out = node.HasAttribute(L"class") ? SysAllocString(node.Attribute(L"class").c_str())
                                               : nullptr;
            return S_OK;
        });
        t.Set(&IHTMLElement::get_tagName, [](void* self, BSTR* out) {
            std::wstring tag = Owner<Element>(self).node_->tag;
            // Nodes are compared with lower-case tags here, while callers see the upper-case form:
            // input is reported as INPUT.
            for (wchar_t& c : tag) c = static_cast<wchar_t>(towupper(c));
            return GiveText(tag, out);
        });
        t.Set(&IHTMLElement::put_innerText, [](void* self, BSTR text) {
            return ReplaceChildrenWithText(*Owner<Element>(self).node_, text);
        });
        t.Set(&IHTMLElement::get_innerText, [](void* self, BSTR* out) {
            return GiveText(Owner<Element>(self).node_->InnerText(), out);
        });
        t.Set(&IHTMLElement::get_innerHTML, [](void* self, BSTR* out) {
            return GiveText(WriteChildren(*Owner<Element>(self).node_), out);
        });
        t.Set(&IHTMLElement::get_outerHTML, [](void* self, BSTR* out) {
            return GiveText(WriteHtml(*Owner<Element>(self).node_), out);
        });
        t.Set(&IHTMLElement::put_outerHTML, [](void* self, BSTR html) {
            auto& node = *Owner<Element>(self).node_;
            // As in the browser, an element outside the document cannot be replaced.
            if (!node.parent) return E_FAIL;
            ReplaceNode(node, ParseHtml(ToString(html)));
            return S_OK;
        });
        // Set accepts only functions of an empty type. A function pointer is not one, so the
        // shared functions are wrapped in captureless lambdas; the first argument is the cell.
        t.Set(&IDispatch::GetIDsOfNames, [](auto... a) { return ElementIdsOfNames(a...); });
        t.Set(&IDispatch::Invoke, [](auto... a) { return ElementInvoke(a...); });
        return t;
    }();
    return table.slots();
}

void** Element::InputMethods() {
    static Table table = [] {
        Table<IHTMLInputElement> t;
        t.Set(&IHTMLInputElement::get_type, [](void* self, BSTR* out) {
            const auto& node = *Owner<Element>(self).node_;
            return GiveText(node.HasAttribute(L"type") ? node.Attribute(L"type") : L"text", out);
        });
        t.Set(&IHTMLInputElement::get_value, [](void* self, BSTR* out) {
            return GiveText(Owner<Element>(self).node_->Attribute(L"value"), out);
        });
        t.Set(&IHTMLInputElement::put_value, [](void* self, BSTR value) {
            Owner<Element>(self).node_->SetAttribute(L"value", ToString(value));
            return S_OK;
        });
        return t;
    }();
    return table.slots();
}

void** Element::Element2Methods() {
    static Table table = [] {
        Table<IHTMLElement2> t;
        t.Set(&IHTMLElement2::get_runtimeStyle, [](void* self, IHTMLStyle** out) {
            return Give(Make<Style>(Owner<Element>(self).node_), out);
        });
        return t;
    }();
    return table.slots();
}

void** Element::CheckBoxMethods() {
    static Table table = [] {
        Table<IHTMLOptionButtonElement> t;
        t.Set(&IHTMLOptionButtonElement::get_checked, [](void* self, VARIANT_BOOL* out) {
            *out = ToVariantBool(Owner<Element>(self).node_->checked);
            return S_OK;
        });
        t.Set(&IHTMLOptionButtonElement::put_checked, [](void* self, VARIANT_BOOL value) {
            // Sets the flag without firing events, unlike Document::Click. A value other than zero
            // counts as checked.
            Owner<Element>(self).node_->checked = value != VARIANT_FALSE;
            return S_OK;
        });
        t.Set(&IHTMLOptionButtonElement::get_indeterminate, [](void* self, VARIANT_BOOL* out) {
            *out = ToVariantBool(Owner<Element>(self).node_->indeterminate);
            return S_OK;
        });
        t.Set(&IHTMLOptionButtonElement::put_indeterminate, [](void* self, VARIANT_BOOL value) {
            Owner<Element>(self).node_->indeterminate = value != VARIANT_FALSE;
            return S_OK;
        });
        return t;
    }();
    return table.slots();
}

// Direct children only, in tree order, so an index counts options and not text between them. The
// returned pointers share ownership, which lets remove go on using a node that it has taken out of
// the tree.
std::vector<std::shared_ptr<HtmlNode>> OptionsOf(HtmlNode& select) {
    std::vector<std::shared_ptr<HtmlNode>> options;
    for (const auto& child : select.children) {
        if (child->tag == L"option") options.push_back(child);
    }
    return options;
}

void** Element::SelectMethods() {
    static Table table = [] {
        Table<IHTMLSelectElement> t;
        t.Set(&IHTMLSelectElement::get_length, [](void* self, LONG* out) {
            *out = static_cast<LONG>(OptionsOf(*Owner<Element>(self).node_).size());
            return S_OK;
        });
        // The value of the first selected option; NULL when none is selected.
        t.Set(&IHTMLSelectElement::get_value, [](void* self, BSTR* out) {
            if (!out) return E_POINTER;
            *out = nullptr;
            for (const auto& option : OptionsOf(*Owner<Element>(self).node_)) {
                if (option->selected) return GiveText(option->Attribute(L"value"), out);
            }
            return S_OK;
        });
        t.Set(&IHTMLSelectElement::put_value, [](void* self, BSTR value) {
            bool found = false;
            for (const auto& option : OptionsOf(*Owner<Element>(self).node_)) {
                // At most one option ends up selected: with values a, b, b, setting b gives false,
                // true, false. A value that no option has clears the selection, and get_value then
                // answers NULL.
                option->selected = !found && option->Attribute(L"value") == ToString(value);
                found = found || option->selected;
            }
            return S_OK;
        });
        t.Set(&IHTMLSelectElement::put_size, [](void* self, LONG size) {
            Owner<Element>(self).node_->SetAttribute(L"size", std::to_wstring(size));
            return S_OK;
        });
        t.Set(&IHTMLSelectElement::item, [](void* self, VARIANT name, VARIANT, IDispatch** out) {
            auto& element = Owner<Element>(self);
            const auto options = OptionsOf(*element.node_);
            const auto index = AsInteger(name);
            *out = nullptr;
            if (!index || *index < 0 || static_cast<size_t>(*index) >= options.size()) return S_OK;
            return Give(element.document_->ElementOf(options[static_cast<size_t>(*index)]),
                        reinterpret_cast<IHTMLElement**>(out));
        });
        t.Set(&IHTMLSelectElement::remove, [](void* self, LONG index) {
            auto& node = *Owner<Element>(self).node_;
            const auto options = OptionsOf(node);
            if (index < 0 || static_cast<size_t>(index) >= options.size()) return S_OK;
            const auto& option = options[static_cast<size_t>(index)];
            std::erase(node.children, option);
            // Parents are plain pointers, so the removed option must not keep one to a select that
            // it may outlive.
            option->parent = nullptr;
            return S_OK;
        });
        // Without a position the option goes to the end.
        t.Set(&IHTMLSelectElement::add, [](void* self, IHTMLElement* added, VARIANT before) {
            auto& element = Owner<Element>(self);
            if (!added) return E_INVALIDARG;
            auto* cell = reinterpret_cast<Cell*>(added);
            auto& option = *static_cast<Element*>(cell->owner);
            if (option.node_->tag != L"option") return E_INVALIDARG;
            const auto options = OptionsOf(*element.node_);
            option.node_->parent = element.node_.get();
            const auto index = AsInteger(before);
            // VT_ERROR is how automation passes an omitted argument. A position that is no number,
            // negative or past the last option also appends.
            if (before.vt == VT_ERROR || !index || *index < 0 ||
                static_cast<size_t>(*index) >= options.size()) {
                element.node_->children.push_back(option.node_);
            } else {
                // The position counts options, while the insertion needs a place among all
                // children: with children text, A, text, B, position 1 is option B, so the new one
                // goes in before child 3.
                const auto at = std::ranges::find(element.node_->children,
                                                  options[static_cast<size_t>(*index)]);
                element.node_->children.insert(at, option.node_);
            }
            return S_OK;
        });
        return t;
    }();
    return table.slots();
}

void** Element::OptionMethods() {
    static Table table = [] {
        Table<IHTMLOptionElement> t;
        t.Set(&IHTMLOptionElement::get_value, [](void* self, BSTR* out) {
            return GiveText(Owner<Element>(self).node_->Attribute(L"value"), out);
        });
        t.Set(&IHTMLOptionElement::put_value, [](void* self, BSTR value) {
            Owner<Element>(self).node_->SetAttribute(L"value", ToString(value));
            return S_OK;
        });
        t.Set(&IHTMLOptionElement::get_selected, [](void* self, VARIANT_BOOL* out) {
            *out = ToVariantBool(Owner<Element>(self).node_->selected);
            return S_OK;
        });
        t.Set(&IHTMLOptionElement::put_selected, [](void* self, VARIANT_BOOL value) {
            Owner<Element>(self).node_->selected = value != VARIANT_FALSE;
            return S_OK;
        });
        t.Set(&IHTMLOptionElement::put_text, [](void* self, BSTR text) {
            return ReplaceChildrenWithText(*Owner<Element>(self).node_, text);
        });
        t.Set(&IHTMLOptionElement::get_text, [](void* self, BSTR* out) {
            return GiveText(Owner<Element>(self).node_->InnerText(), out);
        });
        return t;
    }();
    return table.slots();
}

void** Element::ObjectMethods() {
    static Table table = [] {
        Table<IHTMLObjectElement> t;
        t.Set(&IHTMLObjectElement::get_object, [](void* self, IDispatch** out) {
            auto& element = Owner<Element>(self);
            return Give(element.document_->ControlOf(element.node_.get()),
                        reinterpret_cast<IWebBrowser2**>(out));
        });
        return t;
    }();
    return table.slots();
}

// ---- The browser ---------------------------------------------------------------------------

std::wstring outputFolder;
constexpr wchar_t kWindowClass[] = L"QuillboxStandInBrowser";
// Posted, so that a load starts only when the message loop gets to it.
constexpr UINT kNavigateMessage = WM_APP;
// Sent, so that the caller waits; lParam points to a function on the sender's stack.
constexpr UINT kRunMessage = WM_APP + 1;

// The control itself. One object answers the OLE, persistence, browser and class information
// interfaces, and its window carries the messages that start a load or run a test's action.
class Browser final : public Object {
public:
    Browser();
    ~Browser() override {
        if (window_) DestroyWindow(window_);
    }

    Ref<ConnectionPoint> PointFor(REFIID iid) {
        return iid == DIID_DWebBrowserEvents2 ? events_ : Ref<ConnectionPoint>();
    }

    Document* document() { return document_.get(); }
    int loads() const { return loads_; }
    ConnectionPoint& events() { return *events_.get(); }

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);

private:
    void Load(const std::wstring& url);
    // Lends the pointer without a reference, so the variant must not be cleared. Load keeps the
    // browser alive while the events carry it.
    VARIANT Self() {
        VARIANT self{};
        self.vt = VT_DISPATCH;
        self.pdispVal = As<IWebBrowser2>();
        return self;
    }

    ComPtr<IOleClientSite> site_;
    HWND window_ = nullptr;
    std::wstring pending_;
    Ref<Document> document_;
    Ref<ConnectionPoint> events_ = Make<ConnectionPoint>(DIID_DWebBrowserEvents2);
    int loads_ = 0;
};

Browser::Browser() {
    static Table ole = [] {
        Table<IOleObject> t;
        t.Set(&IOleObject::SetClientSite, [](void* self, IOleClientSite* site) {
            Owner<Browser>(self).site_ = site;
            return S_OK;
        });
        t.Set(&IOleObject::DoVerb, [](void* self, LONG, LPMSG, IOleClientSite*, LONG, HWND parent,
                                      LPCRECT rect) {
            auto& browser = Owner<Browser>(self);
            if (!parent || !rect) return E_INVALIDARG;
            browser.window_ =
                CreateWindowExW(0, kWindowClass, nullptr, WS_CHILD | WS_VISIBLE, rect->left,
                                rect->top, rect->right - rect->left, rect->bottom - rect->top,
                                parent, nullptr, nullptr, nullptr);
            // Messages sent during CreateWindowExW find no browser yet and go to DefWindowProcW.
            SetWindowLongPtrW(browser.window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&browser));
            // A Navigate before the window existed could only store its address, so the load is
            // started from here.
            if (!browser.pending_.empty()) PostMessageW(browser.window_, kNavigateMessage, 0, 0);
            return browser.window_ ? S_OK : E_FAIL;
        });
        t.Set(&IOleObject::Close, [](void* self, DWORD) {
            auto& browser = Owner<Browser>(self);
            // window_ is cleared before the window goes, and dropping the document releases the
            // nested controls unless someone still holds it.
            if (browser.window_) DestroyWindow(std::exchange(browser.window_, nullptr));
            browser.document_ = {};
            return S_OK;
        });
        return t;
    }();
    static Table inPlace = [] {
        Table<IOleInPlaceObject> t;
        t.Set(&IOleInPlaceObject::InPlaceDeactivate, [](void*) { return S_OK; });
        t.Set(&IOleInPlaceObject::SetObjectRects, [](void* self, LPCRECT position, LPCRECT) {
            auto& browser = Owner<Browser>(self);
            if (browser.window_ && position) {
                MoveWindow(browser.window_, position->left, position->top,
                           position->right - position->left, position->bottom - position->top,
                           TRUE);
            }
            return S_OK;
        });
        return t;
    }();
    static Table persist = [] {
        Table<IPersistStreamInit> t;
        t.Set(&IPersistStreamInit::InitNew, [](void*) { return S_OK; });
        return t;
    }();
    static Table browser = [] {
        Table<IWebBrowser2> t;
        t.Set(&IWebBrowser2::get_Document, [](void* self, IDispatch** out) {
            return Give(Owner<Browser>(self).document_, reinterpret_cast<IHTMLDocument2**>(out));
        });
        t.Set(&IWebBrowser2::Navigate,
              [](void* self, BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
                  auto& browser = Owner<Browser>(self);
                  // A second call before the loop runs replaces the address. The first message
                  // then loads it, and the second finds pending_ empty, so one load results.
                  browser.pending_ = ToString(url);
                  // Like the browser, it loads later, from the message loop.
                  if (browser.window_) PostMessageW(browser.window_, kNavigateMessage, 0, 0);
                  return S_OK;
              });
        return t;
    }();
    static Table classInfo = [] {
        Table<IProvideClassInfo> t;
        t.Set(&IProvideClassInfo::GetClassInfo, [](void*, ITypeInfo** out) {
            ComPtr<ITypeLib> library;
            if (FAILED(LoadRegTypeLib(LIBID_SHDocVw, 1, 1, LOCALE_USER_DEFAULT, library.put()))) {
                return E_FAIL;
            }
            return library->GetTypeInfoOfGuid(CLSID_WebBrowser, out);
        });
        return t;
    }();
    Offer(IID_IOleObject, ole.slots());
    Offer(IID_IOleInPlaceObject, inPlace.slots());
    Offer(IID_IPersistStreamInit, persist.slots());
    Offer(IID_IWebBrowser2, browser.slots());
    // IWebBrowser, IWebBrowserApp and IDispatch are bases of IWebBrowser2, so their methods sit in
    // the same slots of its table.
    Offer(IID_IWebBrowser, browser.slots());
    Offer(IID_IWebBrowserApp, browser.slots());
    Offer(IID_IDispatch, browser.slots());
    Offer(IID_IConnectionPointContainer, ContainerMethods<Browser>());
    Offer(IID_IProvideClassInfo, classInfo.slots());
}

// "res://<module>/<id>": the module's HTML resource of that number.
std::wstring LoadResourcePage(const std::wstring& url, std::wstring& id) {
    const size_t slash = url.rfind(L'/');
    // The module starts at 6, after the scheme. Without a second part the last slash is the
    // scheme's own, at 5, and the address is turned down.
    if (!url.starts_with(L"res://") || slash == std::wstring::npos || slash < 6) return {};
    const std::wstring path = url.substr(6, slash - 6);
    id = url.substr(slash + 1);
    // Finds only modules that are already loaded in this process, and takes no reference.
    HMODULE module = GetModuleHandleW(path.c_str());
    if (!module) return {};
    const HRSRC resource =
        FindResourceW(module, MAKEINTRESOURCEW(_wtoi(id.c_str())), MAKEINTRESOURCEW(23));
    if (!resource) return {};
    // Resource data carries no terminator of its own, so its size sets the length; the memory
    // belongs to the module and is not freed.
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    return FromMultiByte(std::string_view(bytes, SizeofResource(module, resource)), CP_UTF8);
}

void Browser::Load(const std::wstring& url) {
    // The variants passed by reference point to address and cancel, so both have to live until the
    // last event has been fired.
    Variant address(url);
    VARIANT byRef{};
    byRef.vt = VT_BYREF | VT_VARIANT;
    byRef.pvarVal = &address;
    VARIANT empty{};
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT cancelArgument{};
    cancelArgument.vt = VT_BYREF | VT_BOOL;
    cancelArgument.pboolVal = &cancel;
    // A handler may release the last outside reference to the browser; this one keeps it until
    // Load returns.
    AddRef();
    const Ref<Browser> keep(this);
    // In the order of the event's declaration; Fire does the reversing. A handler cancels by
    // writing through the last argument, and then the former document stays and loads_ does not
    // move.
    events_->Fire(DISPID_BEFORENAVIGATE2,
                  {Self(), byRef, empty, empty, empty, empty, cancelArgument});
    if (cancel) return;

    std::wstring id;
    // A page that cannot be found gives empty HTML, and the load goes on with its events.
    const std::wstring html = LoadResourcePage(url, id);
    auto root = std::make_shared<HtmlNode>();
    AppendChildren(*root, ParseHtml(html));
    // Set before the events, since their handlers may ask get_Document for the new page, and
    // before the controls, which the document holds.
    document_ = Make<Document>(root);
    // An OBJECT element holds a control of the stand-in's own class.
    ForEachElement(*root, [&](HtmlNode& node) {
        if (node.tag != L"object") return;
        document_->SetControl(&node, Ref<Object>(new Browser()));
    });
    events_->Fire(DISPID_NAVIGATECOMPLETE2, {Self(), byRef});
    events_->Fire(DISPID_DOCUMENTCOMPLETE, {Self(), byRef});
    // Counted after the handlers have run, so a test that waits for a load sees the page as they
    // left it.
    ++loads_;
    // Written after the events as well, so the file shows the handlers' changes: id 101 gives
    // 101.html.
    if (!outputFolder.empty() && !id.empty()) {
        std::ofstream(JoinPath(outputFolder, id + L".html").c_str(), std::ios::binary)
            << ToMultiByteLossy(L"<!DOCTYPE html>\n" + WriteChildren(*root), CP_UTF8);
    }
}

LRESULT CALLBACK Browser::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* browser = reinterpret_cast<Browser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kNavigateMessage && browser && !browser->pending_.empty()) {
        // Emptied before the load, so an address that a handler navigates to meanwhile is kept for
        // the next message.
        browser->Load(std::exchange(browser->pending_, {}));
        return 0;
    }
    if (message == kRunMessage && browser) {
        (*reinterpret_cast<std::function<void(Browser&)>*>(lParam))(*browser);
        return 0;
    }
    // Also reached when the host destroys the parent. Cutting both links keeps later messages from
    // a browser that may be gone, and the browser from destroying the window twice.
    if (message == WM_DESTROY && browser) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        browser->window_ = nullptr;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class BrowserFactory final : public ComObject<IClassFactory> {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        // Once QueryCell has counted the caller's reference, this one is dropped; if the interface
        // is not offered, dropping it deletes the browser.
        const Ref<Browser> browser(new Browser());
        return QueryCell(browser->Find(IID_IUnknown), iid, out);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

void RegisterWindowClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW windowClass{sizeof(windowClass)};
        windowClass.lpfnWndProc = Browser::WindowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassExW(&windowClass);
    }();
    Require(atom);
}

HWND FindStandIn(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    // The window itself is tested before its children, so the outer browser is found ahead of one
    // nested in its page.
    if (std::wstring_view(name) == kWindowClass) return window;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (HWND found = FindStandIn(child)) return found;
    }
    return nullptr;
}

// Runs on the window's thread; what it throws is thrown here.
template <class Result>
Result RunOn(HWND window, const std::function<Result(Browser&)>& action) {
    // SendMessageW returns only after the action has run, so run, result and failure can stay on
    // this stack. An exception is carried over by hand because it must not pass through the window
    // procedure. Result needs a default value, which is also what comes back when the window no
    // longer exists.
    Result result{};
    std::exception_ptr failure;
    std::function<void(Browser&)> run = [&](Browser& browser) {
        try {
            result = action(browser);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    SendMessageW(window, kRunMessage, 0, reinterpret_cast<LPARAM>(&run));
    if (failure) std::rethrow_exception(failure);
    return result;
}

// Null when no page is loaded, when nothing matches and when several elements do. Callers that
// Require a node thus fail on an ambiguous name, and Exists answers false for it.
HtmlNode* Named(Browser& browser, const std::wstring& id) {
    if (!browser.document()) return nullptr;
    const auto found = FindByName(browser.document()->root(), id);
    return found.size() == 1 ? found.front() : nullptr;
}

}  // namespace

// Needs COM initialized on this thread. The window class comes first, as DoVerb creates windows of
// it. From the registration on, creating CLSID_WebBrowser in this process yields a Browser; COM
// keeps its own reference to the factory.
StandInBrowserClass::StandInBrowserClass() {
    RegisterWindowClass();
    const auto factory = MakeCom<BrowserFactory>();
    Check(CoRegisterClassObject(CLSID_WebBrowser, factory.get(), CLSCTX_INPROC_SERVER,
                                REGCLS_MULTIPLEUSE, &cookie_));
}

StandInBrowserClass::~StandInBrowserClass() {
    CoRevokeClassObject(cookie_);
}

void SetStandInOutputFolder(const std::wstring& folder) {
    outputFolder = folder;
}

StandInView StandInView::Find(HWND window) {
    HWND found = nullptr;
    // The page loads from the message loop, so finding the window is not enough: it waits until at
    // least one load is counted.
    Require(WaitUntil([&] {
        found = FindStandIn(window);
        return found && RunOn<int>(found, [](Browser& browser) { return browser.loads(); }) > 0;
    }));
    return StandInView(found);
}

void StandInView::Click(const std::wstring& id) const {
    RunOn<bool>(window_, [&](Browser& browser) {
        HtmlNode* node = Named(browser, id);
        Require(node);
        browser.document()->Click(*node);
        return true;
    });
}

bool StandInView::IsChecked(const std::wstring& id) const {
    return RunOn<bool>(window_, [&](Browser& browser) {
        HtmlNode* node = Named(browser, id);
        Require(node);
        return node->checked;
    });
}

bool StandInView::Exists(const std::wstring& id) const {
    return RunOn<bool>(window_, [&](Browser& browser) { return Named(browser, id) != nullptr; });
}

std::wstring StandInView::Text(const std::wstring& id) const {
    return RunOn<std::wstring>(window_, [&](Browser& browser) {
        HtmlNode* node = Named(browser, id);
        Require(node);
        return node->InnerText();
    });
}

std::wstring StandInView::Html() const {
    return RunOn<std::wstring>(window_, [](Browser& browser) {
        return browser.document() ? WriteChildren(browser.document()->root()) : L"";
    });
}

std::vector<std::pair<std::wstring, bool>> StandInView::Options(const std::wstring& id) const {
    return RunOn<std::vector<std::pair<std::wstring, bool>>>(window_, [&](Browser& browser) {
        HtmlNode* node = Named(browser, id);
        Require(node);
        std::vector<std::pair<std::wstring, bool>> options;
        for (const auto& option : OptionsOf(*node)) {
            options.emplace_back(option->Attribute(L"value"), option->selected);
        }
        return options;
    });
}

void StandInView::Select(const std::wstring& id, std::vector<size_t> indices) const {
    RunOn<bool>(window_, [&](Browser& browser) {
        HtmlNode* node = Named(browser, id);
        Require(node);
        const auto options = OptionsOf(*node);
        for (size_t i = 0; i < options.size(); ++i) {
            // Indices count options from 0 and replace the whole selection: of three options, {0,
            // 2} gives true, false, true. An empty list clears it, and an index past the end has
            // no effect. No events are fired.
            options[i]->selected = std::ranges::find(indices, i) != indices.end();
        }
        return true;
    });
}

void StandInView::Change(const std::wstring& id, const std::wstring& value) const {
    RunOn<bool>(window_, [&](Browser& browser) {
        HtmlNode* node = Named(browser, id);
        Require(node);
        if (node->tag == L"select") {
            for (const auto& option : OptionsOf(*node)) {
                option->selected = option->Attribute(L"value") == value;
            }
        } else {
            node->SetAttribute(L"value", value);
        }
        // The one kind of inline handler that our pages use: "this.name=value".
        const std::wstring handler = node->Attribute(L"onchange");
        const size_t equals = handler.find(L'=');
        if (handler.starts_with(L"this.") && equals != std::wstring::npos) {
            // this.changed=1 has its equals sign at 12, so the 7 characters from 5 on, changed,
            // become an attribute with the text 1. A late-bound read can then find it by that
            // name.
            node->SetAttribute(handler.substr(5, equals - 5), handler.substr(equals + 1));
        }
        return true;
    });
}

void StandInView::FireStatusText(const std::wstring& objectId, const std::wstring& text) const {
    RunOn<bool>(window_, [&](Browser& browser) {
        HtmlNode* node = Named(browser, objectId);
        Require(node);
        // The cast relies on Load, which puts only Browser objects into OBJECT elements.
        auto* control = static_cast<Browser*>(browser.document()->ControlOf(node).get());
        Require(control);
        Variant argument(text);
        // The list gets a bare copy of the variant, whose string still belongs to argument; that
        // stays alive until Fire returns.
        control->events().Fire(DISPID_STATUSTEXTCHANGE, {argument});
        return true;
    });
}

int StandInView::Loads() const {
    return RunOn<int>(window_, [](Browser& browser) { return browser.loads(); });
}

}  // namespace quillbox
