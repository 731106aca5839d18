/* kestrel-ide-bridge.exe: runs inside Wine beside the jaPBe IDE and stands
 * in for Kestrel Manager's main window toward it. Window messages between
 * Wine windows exist only inside Wine; the window program on the Linux side
 * talks to this bridge over its standard input and output in the frames of
 * platform/ide/ide_frames.h (docs/ide-link.md).
 *
 * The hidden window created here is the lParam of the messages sent to the
 * IDE, and the IDE's WM_COPYDATA arrives at it: each one is relayed to the
 * program, and the IDE gets the reply the program decided, once it comes
 * (after the user closed a text box, for instance).
 *
 * A thread reads the program's frames into a small queue; the main thread
 * runs the window and carries them out. End of input, or a frame that
 * breaks the format, ends the bridge and with it the window. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include "platform/ide/ide_frames.h"

#define QUEUE_SIZE 16
/* WM_COPYDATA inside WM_COPYDATA, each waiting for its reply. */
#define MAX_NESTING 8

typedef struct {
  uint32_t length;
  unsigned char body[KESTREL_IDE_MAX_REQUEST_LENGTH];
} Request;

static HANDLE input;
static HANDLE output;
static HWND window;

static CRITICAL_SECTION lock;
static HANDLE arrived; /* manual reset: set while requests wait or input has ended */
static HANDLE space;   /* semaphore: free places in the queue */
static Request queue[QUEUE_SIZE];
static int queueHead;
static int queueCount;
static int inputEnded;

static uint32_t lastExchange;
static int nesting;

static uint32_t Get32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint64_t Get64(const unsigned char* p) { return (uint64_t)Get32(p) | (uint64_t)Get32(p + 4) << 32; }

static unsigned char* Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = (unsigned char)(v >> (8 * i));
  return p;
}

static unsigned char* Put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) *p++ = (unsigned char)(v >> (8 * i));
  return p;
}

/* The program is gone or broke the format: the bridge ends, and the IDE
 * finds its window gone, as when the program itself ends. */
static void End(void) { ExitProcess(1); }

static int ReadExact(void* buffer, DWORD count) {
  unsigned char* p = buffer;
  while (count > 0) {
    DWORD got = 0;
    if (!ReadFile(input, p, count, &got, NULL) || got == 0) return 0;
    p += got;
    count -= got;
  }
  return 1;
}

static void WriteAll(const void* data, DWORD count) {
  const unsigned char* p = data;
  while (count > 0) {
    DWORD done = 0;
    if (!WriteFile(output, p, count, &done, NULL) || done == 0) End();
    p += done;
    count -= done;
  }
}

static DWORD WINAPI ReadRequests(void* unused) {
  (void)unused;
  for (;;) {
    unsigned char head[4];
    Request request;
    if (!ReadExact(head, 4)) break;
    request.length = Get32(head);
    if (request.length < KESTREL_IDE_MIN_LENGTH || request.length > KESTREL_IDE_MAX_REQUEST_LENGTH) break;
    if (!ReadExact(request.body, request.length)) break;
    WaitForSingleObject(space, INFINITE);
    EnterCriticalSection(&lock);
    queue[(queueHead + queueCount) % QUEUE_SIZE] = request;
    ++queueCount;
    SetEvent(arrived);
    LeaveCriticalSection(&lock);
  }
  EnterCriticalSection(&lock);
  inputEnded = 1;
  SetEvent(arrived);
  LeaveCriticalSection(&lock);
  return 0;
}

/* 1: a request was taken; 0: none waits; -1: none will come. */
static int TakeRequest(Request* request) {
  int taken = 0;
  EnterCriticalSection(&lock);
  if (queueCount > 0) {
    *request = queue[queueHead];
    queueHead = (queueHead + 1) % QUEUE_SIZE;
    --queueCount;
    taken = 1;
  } else if (inputEnded) {
    taken = -1;
  } else {
    ResetEvent(arrived);
  }
  LeaveCriticalSection(&lock);
  if (taken == 1) ReleaseSemaphore(space, 1, NULL);
  return taken;
}

static void WriteResult(uint32_t request, uint32_t status, uint64_t value) {
  unsigned char frame[4 + KESTREL_IDE_RESULT_LENGTH];
  unsigned char* p = Put32(frame, KESTREL_IDE_RESULT_LENGTH);
  *p++ = KESTREL_IDE_RESULT;
  p = Put32(p, request);
  p = Put32(p, status);
  Put64(p, value);
  WriteAll(frame, sizeof frame);
}

static void Execute(const Request* request) {
  const unsigned char* b = request->body;
  const unsigned type = b[0];
  uint32_t id;
  HWND target;
  uint32_t message = 0;
  uint32_t status = KESTREL_IDE_DONE;
  uint64_t value = 0;

  if (type == KESTREL_IDE_FOCUS) {
    if (request->length != KESTREL_IDE_FOCUS_LENGTH) End();
  } else if (type == KESTREL_IDE_SEND || type == KESTREL_IDE_POST) {
    if (request->length != KESTREL_IDE_SEND_LENGTH) End();
    message = Get32(b + 13);
  } else {
    End(); /* a reply with no WM_COPYDATA waiting, or no frame of ours */
  }
  id = Get32(b + 1);
  target = (HWND)(UINT_PTR)Get64(b + 5);

  /* Only the link's own messages go out: the bridge is no general sender. */
  if ((type == KESTREL_IDE_SEND && message != KESTREL_IDE_MSG_FOLDER && message != KESTREL_IDE_MSG_RESTART) ||
      (type == KESTREL_IDE_POST && message != KESTREL_IDE_MSG_FAREWELL)) {
    status = KESTREL_IDE_REFUSED;
  } else if (!IsWindow(target)) {
    status = KESTREL_IDE_NO_WINDOW;
  } else if (type == KESTREL_IDE_SEND) {
    value = (uint64_t)SendMessageA(target, message, 0, (LPARAM)window);
  } else if (type == KESTREL_IDE_POST) {
    value = PostMessageA(target, message, 0, (LPARAM)window) ? 1 : 0;
  } else {
    SetFocus(target);
    value = SetForegroundWindow(target) ? 1 : 0;
  }
  WriteResult(id, status, value);
}

/* Relays a WM_COPYDATA and waits for the program's reply. Requests that
 * come meanwhile are carried out, and messages sent to this window are
 * delivered, as a thread waiting in SendMessage would. */
static LRESULT Exchange(WPARAM sender, const COPYDATASTRUCT* data) {
  static unsigned char frame[4 + KESTREL_IDE_MAX_LENGTH];
  const uint32_t byteCount = data->lpData ? data->cbData : 0;
  const uint32_t carried = byteCount < KESTREL_IDE_MAX_COPYDATA ? byteCount : KESTREL_IDE_MAX_COPYDATA;
  const uint32_t exchange = ++lastExchange;
  unsigned char* p;

  if (nesting >= MAX_NESTING) return FALSE;
  p = Put32(frame, KESTREL_IDE_COPYDATA_HEAD + carried);
  *p++ = KESTREL_IDE_COPYDATA;
  p = Put32(p, exchange);
  p = Put64(p, (uint64_t)sender);
  p = Put64(p, (uint64_t)data->dwData);
  p = Put32(p, byteCount);
  if (carried > 0) memcpy(p, data->lpData, carried);
  WriteAll(frame, 4 + KESTREL_IDE_COPYDATA_HEAD + carried);

  ++nesting;
  for (;;) {
    Request request;
    const int taken = TakeRequest(&request);
    if (taken < 0) {
      --nesting;
      return FALSE; /* the program is gone; the main loop ends the bridge */
    }
    if (taken > 0) {
      if (request.body[0] != KESTREL_IDE_REPLY) {
        Execute(&request);
        continue;
      }
      if (request.length != KESTREL_IDE_REPLY_LENGTH || Get32(request.body + 1) != exchange) End();
      --nesting;
      return (LRESULT)Get64(request.body + 5);
    }
    if (MsgWaitForMultipleObjects(1, &arrived, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
      MSG msg;
      PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
}

static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA:
      return lParam ? Exchange(wParam, (const COPYDATASTRUCT*)lParam) : FALSE;
    case WM_CLOSE:
      return 0; /* the window goes only with the program */
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

int main(void) {
  const char* className = "KestrelManagerIdeBridge";
  WNDCLASSA windowClass;
  HANDLE reader;
  unsigned char ready[4 + KESTREL_IDE_READY_LENGTH];
  unsigned char* p;

  input = GetStdHandle(STD_INPUT_HANDLE);
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  InitializeCriticalSection(&lock);
  arrived = CreateEventA(NULL, TRUE, FALSE, NULL);
  space = CreateSemaphoreA(NULL, QUEUE_SIZE, QUEUE_SIZE, NULL);
  if (!arrived || !space) return 1;

  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.lpszClassName = className;
  if (!RegisterClassA(&windowClass)) return 1;
  /* A top-level window, never shown, like a main window the IDE can look
   * at; where Wine has no display driver, a message-only window. */
  window = CreateWindowExA(0, className, "Kestrel Manager", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640,
                           480, NULL, NULL, windowClass.hInstance, NULL);
  if (!window)
    window = CreateWindowExA(0, className, "Kestrel Manager", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                             windowClass.hInstance, NULL);
  if (!window) return 1;

  reader = CreateThread(NULL, 0, ReadRequests, NULL, 0, NULL);
  if (!reader) return 1;

  p = Put32(ready, KESTREL_IDE_READY_LENGTH);
  *p++ = KESTREL_IDE_READY;
  p = Put32(p, KESTREL_IDE_PROTOCOL_VERSION);
  Put64(p, (uint64_t)(UINT_PTR)window);
  WriteAll(ready, sizeof ready);

  for (;;) {
    Request request;
    int taken;
    while ((taken = TakeRequest(&request)) > 0) Execute(&request);
    if (taken < 0) break;
    if (MsgWaitForMultipleObjects(1, &arrived, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
  }
  DestroyWindow(window);
  ExitProcess(0);
}
