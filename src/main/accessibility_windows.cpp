/*
 * Lets screen readers see and operate the window's widgets through IAccessible. A request for the
 * client area reaches answer, which creates one COM object on first use and hands out that same
 * object afterwards. Each shown frame goes through frameShown into the tree, which raises events;
 * the object's methods then answer from that tree, with child ids naming the widgets. Actions
 * travel the other way, as a press in the listing followed by a wake. Readers can hold the object
 * longer than the window lives, so the server detaches it before letting go, and its methods check
 * for that.
 */
#include "main/accessibility_windows.h"

// GUIDs defined here: liboleacc.a's IID_IAccessible is an import thunk, not the GUID.
#include <initguid.h>
// After initguid.h.
#include <oleacc.h>

#include <cmath>

#include "platform/text.h"

namespace vexto::app {

namespace {

// Every call comes on the window's thread: the object lives in its single-threaded apartment, whose
// calls arrive as window messages that the window's loop hands out.

BSTR toBstr(std::string_view text) {
  // The length is passed on, so empty text gives an empty BSTR rather than a null one. The
  // receiver of the string frees it.
  const std::wstring wide = text::toWide(text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// The switch has no default, so a compiler can warn about a role added later; until it gets a
// case, such a role would be reported as a progress bar.
LONG role(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::StaticText:
      return ROLE_SYSTEM_STATICTEXT;
    case AccessibleRole::CheckButton:
      return ROLE_SYSTEM_CHECKBUTTON;
    case AccessibleRole::PushButton:
      return ROLE_SYSTEM_PUSHBUTTON;
    case AccessibleRole::Link:
      return ROLE_SYSTEM_LINK;
    case AccessibleRole::Dialog:
      return ROLE_SYSTEM_DIALOG;
    case AccessibleRole::ProgressBar:
      break;
  }
  return ROLE_SYSTEM_PROGRESSBAR;
}

void setChild(VARIANT* v, long child) {
  VariantInit(v);
  v->vt = VT_I4;
  v->lVal = child;
}

// IEnumVARIANT's Next and Skip over a list of child ids.
HRESULT nextIds(const std::vector<long>& ids, std::size_t& at, ULONG count, VARIANT* out, ULONG* fetched) {
  // With three ids, at 2 and count 2, one VARIANT is filled, fetched becomes 1 and the result is
  // S_FALSE. A position beyond the end, possible after the list has shrunk, fills nothing.
  if (!out) return E_POINTER;
  ULONG n = 0;
  for (; n < count && at < ids.size(); ++n) setChild(&out[n], ids[at++]);
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

HRESULT skipIds(std::size_t size, std::size_t& at, ULONG count) {
  at = std::min(size, at + count);
  return at < size ? S_OK : S_FALSE;
}

// A copy of the children's ids, for Clone.
class ChildEnum final : public IEnumVARIANT {
 public:
  // Owns its ids, so later frames and the end of the window leave a clone unchanged.
  explicit ChildEnum(std::vector<long> ids, std::size_t at = 0) : ids_(std::move(ids)), at_(at) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IEnumVARIANT) return E_NOINTERFACE;
    *out = static_cast<IEnumVARIANT*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    return nextIds(ids_, at_, count, out, fetched);
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override { return skipIds(ids_.size(), at_, count); }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    // The copy starts with a count of 1, and that reference is the caller's; an AddRef here would
    // leak it.
    if (!out) return E_POINTER;
    *out = new ChildEnum(ids_, at_);
    return S_OK;
  }

 private:
  ULONG refs_ = 1;
  std::vector<long> ids_;
  std::size_t at_;
};

}  // namespace

// IEnumVARIANT gives the children's ids, which are not 1…N since an id stays with its widget. It is the
// object's own: COM keeps the first interface a reader's proxy got for each IID, so a separate enumerator
// made at the first QueryInterface would be read for ever after, its children long gone.
class ClientAccessible final : public IAccessible, public IEnumVARIANT {
 public:
  explicit ClientAccessible(AccessibilityServer& server) : server_(&server) {}
  // The window is going: readers still holding the object get errors from now on.
  void detach() { server_ = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // Both bases derive from IUnknown, so a plain conversion would be ambiguous. IUnknown must
    // give the same pointer on each request, since COM compares it to tell objects apart; here it
    // is the IAccessible side.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAccessible) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_IEnumVARIANT) {
      *out = static_cast<IEnumVARIANT*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // This one count serves both interfaces, so a reference taken through either keeps the whole
  // object alive.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IEnumVARIANT, over the children of the last frame.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    // The ids are read afresh on each call while enumAt_ stays, so a frame shown between two calls
    // can shift what comes next.
    if (!server_) return CO_E_OBJNOTCONNECTED;
    return nextIds(childIds(), enumAt_, count, out, fetched);
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    if (!server_) return CO_E_OBJNOTCONNECTED;
    return skipIds(tree().children().size(), enumAt_, count);
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    enumAt_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The clone takes the ids as they are now together with the current position, and from then on
    // moves independently of this object.
    if (!server_) return CO_E_OBJNOTCONNECTED;
    *out = new ChildEnum(childIds(), enumAt_);
    return S_OK;
  }

  // IDispatch: readers use the vtable; there is no type information to offer.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    if (!server_) return CO_E_OBJNOTCONNECTED;
    // The parent of the client area is the standard window object of the same HWND, which oleacc
    // supplies.
    return AccessibleObjectFromWindow(server_->hwnd_, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                      reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    if (!count) return E_POINTER;
    if (!server_) return CO_E_OBJNOTCONNECTED;
    *count = static_cast<long>(tree().children().size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const AccessibleNode* node = nullptr;
    if (const HRESULT r = lookUp(child, node); r != S_OK) return r;
    // S_FALSE with a null pointer tells the reader that the id is valid but has no object of its
    // own. CHILDID_SELF is refused, as it is no child.
    return node ? S_FALSE : E_INVALIDARG;  // simple elements: the reader asks this object about them
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    const AccessibleNode* node = nullptr;
    if (const HRESULT r = lookUp(child, node); r != S_OK) return r;
    if (node) {
      *name = toBstr(node->name);
      return S_OK;
    }
    // The client area is named by the window's title. The buffer has one more character for the
    // terminator, and the second resize cuts to what was really copied, which leaves an empty
    // string for an empty title.
    const int length = GetWindowTextLengthW(server_->hwnd_);
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(server_->hwnd_, title.data(), length + 1)));
    *name = SysAllocStringLen(title.data(), static_cast<UINT>(title.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    const AccessibleNode* node = nullptr;
    if (const HRESULT r = lookUp(child, node); r != S_OK) return r;
    // Text in a value would repeat the name, so only progress bars report one.
    if (!node || node->role != AccessibleRole::ProgressBar) return DISP_E_MEMBERNOTFOUND;
    *value = toBstr(node->value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* out) override { return none(out); }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    const AccessibleNode* node = nullptr;
    if (const HRESULT r = lookUp(child, node); r != S_OK) return r;
    out->vt = VT_I4;
    out->lVal = node ? role(node->role) : ROLE_SYSTEM_CLIENT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    const AccessibleNode* node = nullptr;
    if (const HRESULT r = lookUp(child, node); r != S_OK) return r;
    LONG state = 0;
    if (!node) {
      // The client area counts as focused only while its window has the keyboard focus; the
      // widgets below use the flag from the last frame instead.
      state = STATE_SYSTEM_FOCUSABLE | (GetFocus() == server_->hwnd_ ? STATE_SYSTEM_FOCUSED : 0);
    } else {
      if (!node->enabled) state |= STATE_SYSTEM_UNAVAILABLE;
      if (node->focusable()) state |= STATE_SYSTEM_FOCUSABLE;
      if (node->focused) state |= STATE_SYSTEM_FOCUSED;
      if (node->checked) state |= STATE_SYSTEM_CHECKED;
      // A widget with no visible part stays in the tree and can still be asked about, but is
      // marked as not on the screen.
      if (node->visible.empty()) state |= STATE_SYSTEM_OFFSCREEN | STATE_SYSTEM_INVISIBLE;
      if (node->role == AccessibleRole::StaticText || node->role == AccessibleRole::ProgressBar)
        state |= STATE_SYSTEM_READONLY;
      if (node->role == AccessibleRole::Link) state |= STATE_SYSTEM_LINKED;
    }
    out->vt = VT_I4;
    out->lVal = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* out) override { return none(out); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
    if (file) *file = nullptr;
    if (topic) *topic = 0;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* out) override { return none(out); }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (!server_) return CO_E_OBJNOTCONNECTED;
    // Id 0 is CHILDID_SELF and so can't name a widget, which lets it stand for "none focused".
    // Then the client area answers if the window has the focus; otherwise the VARIANT stays empty.
    if (const long id = tree().focused()) {
      setChild(out, id);
      return S_OK;
    }
    if (GetFocus() == server_->hwnd_) {
      setChild(out, CHILDID_SELF);
      return S_OK;
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const AccessibleNode* node = nullptr;
    if (const HRESULT r = lookUp(child, node); r != S_OK) return r;
    const std::string action = node ? defaultAction(*node) : "";
    // An empty action means there is nothing to do, and accDoDefaultAction refuses the same
    // widgets by the same test.
    if (action.empty()) return DISP_E_MEMBERNOTFOUND;
    *out = toBstr(action);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT child) override {
    const AccessibleNode* node = nullptr;
    // The id is checked first, so an unknown child gets E_INVALIDARG and a known one learns that
    // selecting is not supported.
    if (const HRESULT r = lookUp(child, node); r != S_OK) return r;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* width, long* height, VARIANT child) override {
    // Widget rectangles are in client pixels and are moved by the client area's screen origin. The
    // size comes from the rounded edges: with left 10.4, right 20.2 and origin 100, x is 110 and
    // the width 21 - 10 = 11. Rounding the width 9.8 by itself would give 10 and miss the last
    // pixel.
    if (!x || !y || !width || !height) return E_POINTER;
    *x = *y = *width = *height = 0;
    const AccessibleNode* node = nullptr;
    if (const HRESULT r = lookUp(child, node); r != S_OK) return r;
    POINT origin{0, 0};
    ClientToScreen(server_->hwnd_, &origin);
    if (!node) {
      RECT client{};
      GetClientRect(server_->hwnd_, &client);
      *x = origin.x;
      *y = origin.y;
      *width = client.right;
      *height = client.bottom;
      return S_OK;
    }
    // Whole pixels that cover the widget.
    const long left = std::lround(std::floor(node->rect.left));
    const long top = std::lround(std::floor(node->rect.top));
    *x = origin.x + left;
    *y = origin.y + top;
    *width = std::lround(std::ceil(node->rect.right)) - left;
    *height = std::lround(std::ceil(node->rect.bottom)) - top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    if (!end) return E_POINTER;
    VariantInit(end);
    const AccessibleNode* node = nullptr;
    if (const HRESULT r = lookUp(start, node); r != S_OK) return r;
    const auto& children = tree().children();
    // Stays 0 when there is nowhere to go. A direction that is known but does not apply, such as
    // NAVDIR_UP or NAVDIR_NEXT from the client area, ends as S_FALSE; one outside the NAVDIR range
    // is an error.
    long id = 0;
    if (!node && direction == NAVDIR_FIRSTCHILD && !children.empty()) {
      id = children.front().id;
    } else if (!node && direction == NAVDIR_LASTCHILD && !children.empty()) {
      id = children.back().id;
    } else if (node && direction == NAVDIR_NEXT) {
      id = tree().neighbour(node->id, 1);
    } else if (node && direction == NAVDIR_PREVIOUS) {
      id = tree().neighbour(node->id, -1);
    } else if (direction < NAVDIR_UP || direction > NAVDIR_LASTCHILD) {
      return E_INVALIDARG;
    }
    if (id == 0) return S_FALSE;
    setChild(end, id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (!server_) return CO_E_OBJNOTCONNECTED;
    POINT at{x, y};
    ScreenToClient(server_->hwnd_, &at);
    RECT client{};
    GetClientRect(server_->hwnd_, &client);
    if (!PtInRect(&client, at)) return S_FALSE;
    // Adding a half tests the pixel's centre: pixel 10 is looked up at 10.5. A result of 0 would
    // read as CHILDID_SELF, the client area itself.
    setChild(out, tree().childAt(static_cast<float>(at.x) + 0.5f, static_cast<float>(at.y) + 0.5f));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    const AccessibleNode* node = nullptr;
    if (const HRESULT r = lookUp(child, node); r != S_OK) return r;
    if (!node || defaultAction(*node).empty()) return DISP_E_MEMBERNOTFOUND;
    // As a click: in the next frame, on this thread, through the screens' own code.
    server_->listing_.press(node->key);
    // Comes after the press, so that the frame it brings about finds the press waiting. The reader
    // gets S_OK before the action has run.
    server_->wake_();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  // Needs server_ to be set: callers test it first, directly or through lookUp.
  const AccessibleTree& tree() const { return server_->tree_; }
  std::vector<long> childIds() const {
    std::vector<long> ids;
    for (const auto& n : tree().children()) ids.push_back(n.id);
    return ids;
  }

  // S_OK with node null for the client area itself, or the child; an error for anything else.
  HRESULT lookUp(const VARIANT& child, const AccessibleNode*& node) const {
    node = nullptr;
    if (!server_) return CO_E_OBJNOTCONNECTED;
    // Children are named by number only, so any other VARIANT type is refused.
    if (child.vt != VT_I4) return E_INVALIDARG;
    if (child.lVal == CHILDID_SELF) return S_OK;
    // An id whose widget is no longer in the tree finds nothing and becomes E_INVALIDARG. A node
    // found points into the tree, so it must not be kept beyond the call.
    node = tree().find(child.lVal);
    return node ? S_OK : E_INVALIDARG;
  }

  // Shared answer for the text properties that no element has. It does not look at the child id.
  HRESULT none(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    return server_ ? DISP_E_MEMBERNOTFOUND : CO_E_OBJNOTCONNECTED;
  }

  // The first reference belongs to AccessibilityServer, which gives it up in its destructor.
  ULONG refs_ = 1;
  // Null once detach has run.
  AccessibilityServer* server_;
  // One position for everyone who reads this object; a reader that needs its own can use Clone.
  std::size_t enumAt_ = 0;
};

// Only stores its arguments; COM is left alone until answer needs it. The listing is held by
// reference and must outlive the server.
AccessibilityServer::AccessibilityServer(HWND hwnd, ListingUi& listing, void (*wake)())
    : hwnd_(hwnd), listing_(listing), wake_(wake) {}

AccessibilityServer::~AccessibilityServer() {
  // The order matters. Detaching first makes any late call fail instead of reaching a dead server,
  // disconnecting then cuts off remote readers while the object still exists, and Release drops
  // the server's own reference. COM is closed last because the disconnect needs it.
  if (object_) {
    object_->detach();
    CoDisconnectObject(static_cast<IAccessible*>(object_), 0);
    object_->Release();
  }
  if (comReady_) CoUninitialize();
}

bool AccessibilityServer::answer(WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // The cast keeps the low 32 bits, so OBJID_CLIENT (-4) matches whether lParam arrives as
  // 0xFFFFFFFC or sign-extended to 64 bits. False means that result was not set and the caller
  // must handle the message otherwise.
  if (static_cast<LONG>(lParam) != OBJID_CLIENT) return false;
  if (!object_) {
    // Only now: a window nobody reads needs no COM.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // S_FALSE, for a thread that already has COM, passes this test and must also be balanced by
    // CoUninitialize. After a failure object_ is still null, so the next request tries again.
    if (FAILED(init)) return false;
    comReady_ = true;
    object_ = new ClientAccessible(*this);
  }
  result = LresultFromObject(IID_IAccessible, wParam, static_cast<IAccessible*>(object_));
  return true;
}

void AccessibilityServer::frameShown(const std::vector<ListedWidget>& widgets) {
  // Indexed by the event's kind, so this order must follow that enumeration's.
  static constexpr DWORD EVENTS[] = {
      EVENT_OBJECT_REORDER,     EVENT_OBJECT_FOCUS, EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE,
      EVENT_OBJECT_STATECHANGE, EVENT_SYSTEM_ALERT, EVENT_SYSTEM_DIALOGSTART};
  // The update is complete before the first event goes out, so a reader that reacts by asking back
  // sees the new frame.
  for (const AccessibleEvent& e : tree_.update(widgets))
    NotifyWinEvent(EVENTS[static_cast<int>(e.kind)], hwnd_, OBJID_CLIENT, e.child);
}

void AccessibilityServer::focusGained() {
  // Names the focused widget to readers when the window gets the focus back; with none focused, no
  // event is raised here.
  if (const long id = tree_.focused()) NotifyWinEvent(EVENT_OBJECT_FOCUS, hwnd_, OBJID_CLIENT, id);
}

}  // namespace vexto::app
