// A screen reader's view of the installer window, from another process: what tests/gui/accessibility_test.py
// asks it on standard input, one command a line, it answers on standard output, one JSON line each.
//   tree                 the client area and its children: role, name, value, state, default action, place
//   do ID                accDoDefaultAction on a child
//   hit X Y              accHitTest at a screen point
//   nav ID DIRECTION     accNavigate (next, previous, first, last; ID 0 is the client area)
//   events               the WinEvents of the window's client area since the last time asked
// It finds the window by its class and asks for its client object as readers do (AccessibleObjectFromWindow),
// so every call crosses into the installer's process.
#include <windows.h>
// GUIDs defined here: liboleacc.a's IID_IAccessible is an import thunk, not the GUID.
#include <initguid.h>
// After initguid.h.
#include <oleacc.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT COMMAND = WM_APP + 1;

std::string utf8(const wchar_t* text, int length = -1) {
  if (!text) return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length < 0 && !out.empty()) out.pop_back();  // the terminator
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

VARIANT child(long id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

std::string bstrField(IAccessible* acc, long id,
                      HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) {
  BSTR text = nullptr;
  const HRESULT hr = (acc->*get)(child(id), &text);
  if (hr != S_OK || !text) return "null";
  const std::string out = quoted(utf8(text, static_cast<int>(SysStringLen(text))));
  SysFreeString(text);
  return out;
}

std::string describe(IAccessible* acc, long id) {
  std::ostringstream out;
  VARIANT role, state;
  VariantInit(&role);
  VariantInit(&state);
  acc->get_accRole(child(id), &role);
  acc->get_accState(child(id), &state);
  long x = 0, y = 0, w = 0, h = 0;
  const HRESULT placed = acc->accLocation(&x, &y, &w, &h, child(id));
  out << "{\"id\":" << id << ",\"role\":" << (role.vt == VT_I4 ? role.lVal : -1)
      << ",\"state\":" << (state.vt == VT_I4 ? state.lVal : -1)
      << ",\"name\":" << bstrField(acc, id, &IAccessible::get_accName)
      << ",\"value\":" << bstrField(acc, id, &IAccessible::get_accValue)
      << ",\"action\":" << bstrField(acc, id, &IAccessible::get_accDefaultAction) << ",\"location\":";
  if (placed == S_OK) {
    out << "[" << x << "," << y << "," << w << "," << h << "]";
  } else {
    out << "null";
  }
  out << "}";
  return out.str();
}

std::string childOrNull(HRESULT hr, const VARIANT& v) {
  if (hr != S_OK) return "null";
  return v.vt == VT_I4 ? std::to_string(v.lVal) : "\"vt " + std::to_string(v.vt) + "\"";
}

struct Client {
  HWND hwnd = nullptr;
  IAccessible* acc = nullptr;
  std::vector<std::string> events;

  std::string connect() {
    hwnd = FindWindowW(L"VextoInstaller", nullptr);
    if (!hwnd) return "no window";
    if (acc) acc->Release();
    acc = nullptr;
    const HRESULT hr = AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                  reinterpret_cast<void**>(&acc));
    return hr == S_OK ? "" : "AccessibleObjectFromWindow " + hex(hr);
  }

  std::string run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "events") {
      std::string out = "{\"events\":[";
      for (std::size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
      events.clear();
      return out + "]}";
    }
    if (!acc || !IsWindow(hwnd)) {
      if (const std::string error = connect(); !error.empty()) return "{\"error\":" + quoted(error) + "}";
    }
    if (command == "tree") {
      long count = 0;
      HRESULT hr = acc->get_accChildCount(&count);
      if (hr != S_OK) return "{\"error\":\"get_accChildCount " + hex(hr) + "\"}";
      std::vector<VARIANT> kids(static_cast<std::size_t>(count));
      long got = 0;
      hr = AccessibleChildren(acc, 0, count, kids.data(), &got);
      if (FAILED(hr)) return "{\"error\":\"AccessibleChildren " + hex(hr) + "\"}";
      VARIANT focus;
      VariantInit(&focus);
      const HRESULT focused = acc->get_accFocus(&focus);
      std::string out = "{\"self\":" + describe(acc, CHILDID_SELF) +
                        ",\"focus\":" + childOrNull(focused, focus) + ",\"children\":[";
      for (long i = 0; i < got; ++i) {
        if (i) out += ",";
        out +=
            kids[i].vt == VT_I4 ? describe(acc, kids[i].lVal) : "{\"vt\":" + std::to_string(kids[i].vt) + "}";
        VariantClear(&kids[i]);
      }
      return out + "]}";
    }
    if (command == "do") {
      long id = 0;
      in >> id;
      return "{\"hr\":\"" + hex(acc->accDoDefaultAction(child(id))) + "\"}";
    }
    if (command == "hit") {
      long x = 0, y = 0;
      in >> x >> y;
      VARIANT at;
      VariantInit(&at);
      const HRESULT hr = acc->accHitTest(x, y, &at);
      return "{\"child\":" + childOrNull(hr, at) + "}";
    }
    if (command == "nav") {
      long id = 0;
      std::string direction;
      in >> id >> direction;
      const long dir = direction == "next"       ? NAVDIR_NEXT
                       : direction == "previous" ? NAVDIR_PREVIOUS
                       : direction == "first"    ? NAVDIR_FIRSTCHILD
                                                 : NAVDIR_LASTCHILD;
      VARIANT end;
      VariantInit(&end);
      const HRESULT hr = acc->accNavigate(dir, child(id), &end);
      return "{\"child\":" + childOrNull(hr, end) + "}";
    }
    return "{\"error\":\"unknown command\"}";
  }
};

Client client;

void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG id, DWORD, DWORD) {
  if (hwnd != client.hwnd || object != OBJID_CLIENT) return;
  char text[48];
  std::snprintf(text, sizeof text, "[%lu,%ld]", static_cast<unsigned long>(event), static_cast<long>(id));
  client.events.push_back(text);
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const DWORD mainThread = GetCurrentThreadId();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before the reader posts to it
  // Events arrive as messages to this thread: commands are read on another one and handed over.
  std::thread([mainThread] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      PostThreadMessageW(mainThread, COMMAND, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    }
    PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
  }).detach();
  const HWINEVENTHOOK hook = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, onEvent, 0, 0,
                                             WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  client.connect();
  std::printf("{\"ready\":true,\"hook\":%s}\n", hook ? "true" : "false");
  std::fflush(stdout);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == COMMAND && !msg.hwnd) {
      std::string* line = reinterpret_cast<std::string*>(msg.lParam);
      std::printf("%s\n", client.run(*line).c_str());
      std::fflush(stdout);
      delete line;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (client.acc) client.acc->Release();
  if (hook) UnhookWinEvent(hook);
  CoUninitialize();
  return 0;
}
