/* A stand-in for the jaPBe IDE, run under Wine by the IDE link tests. It
 * opens a main window, prints "window HANDLE", and then takes commands on
 * standard input, one per line, answering each with "ok":
 *
 *   reply MSG VALUE                  what the window returns for MSG (default 1)
 *   on MSG CODE SENDER HEX           while handling MSG, send a WM_COPYDATA
 *   after MSG MS CODE SENDER HEX     MS milliseconds after handling MSG, send one
 *   send CODE SENDER HEX             send one now
 *   destroy                          destroy the main window
 *   kill                             end the process of the window named below
 *
 * MSG and CODE are hexadecimal. A WM_COPYDATA goes to the window named by
 * the lParam of the last message received; SENDER is its wParam: "ide" for
 * the main window, else a number. HEX is the data, "-" for none.
 *
 * It records on standard output what happens, in order:
 *   recv MSG WPARAM LPARAM fg=F      a message WM_USER..WM_APP-1 arrived (F: 1
 *                                    when the main window was in the foreground)
 *   done MSG                         its handling ends
 *   sent CODE RESULT                 a WM_COPYDATA was answered
 *
 * A second window takes the foreground at the start, so that the main
 * window gets it only when someone hands it over. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_RULES 32
#define MAX_LINE (512 * 1024)
#define WM_COMMAND_LINE (WM_APP + 1)

typedef struct {
  UINT message;
  int kind; /* 0 reply, 1 on, 2 after */
  LRESULT value;
  UINT delay;
  ULONG_PTR code;
  int senderIsIde;
  WPARAM sender;
  unsigned char* data; /* NULL: no data */
  DWORD size;
} Rule;

static HWND mainWindow;
static HWND decoy;
static HWND target;
static DWORD mainThread;
static Rule rules[MAX_RULES];
static int ruleCount;
static Rule* timers[MAX_RULES + 1];

static void Record(const char* format, ...) {
  char line[256];
  va_list args;
  DWORD written;
  int n;
  va_start(args, format);
  n = vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The data of a HEX word; 0 when it is no hex. */
static int ParseData(const char* hex, Rule* rule) {
  size_t length = strlen(hex);
  size_t i;
  rule->data = NULL;
  rule->size = 0;
  if (strcmp(hex, "-") == 0) return 1;
  if (length % 2) return 0;
  rule->data = malloc(length / 2 + 1);
  if (!rule->data) return 0;
  for (i = 0; i < length / 2; ++i) {
    const int hi = HexValue(hex[2 * i]);
    const int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return 0;
    rule->data[i] = (unsigned char)(hi * 16 + lo);
  }
  rule->size = (DWORD)(length / 2);
  return 1;
}

static int ParseSender(const char* word, Rule* rule) {
  rule->senderIsIde = strcmp(word, "ide") == 0;
  rule->sender = rule->senderIsIde ? 0 : (WPARAM)_strtoui64(word, NULL, 0);
  return 1;
}

static void SendText(const Rule* rule) {
  COPYDATASTRUCT data;
  LRESULT result;
  data.dwData = rule->code;
  data.cbData = rule->size;
  data.lpData = rule->data;
  result = SendMessageA(target, WM_COPYDATA, rule->senderIsIde ? (WPARAM)mainWindow : rule->sender, (LPARAM)&data);
  Record("sent %llx %lld", (unsigned long long)rule->code, (long long)result);
}

static void RunCommand(char* line) {
  char* words[8];
  int count = 0;
  char* save = NULL;
  char* word = strtok_r(line, " \t\r", &save);
  Rule rule;
  memset(&rule, 0, sizeof rule);
  while (word && count < 8) {
    words[count++] = word;
    word = strtok_r(NULL, " \t\r", &save);
  }
  if (count == 0) return;
  if (strcmp(words[0], "reply") == 0 && count == 3) {
    rule.kind = 0;
    rule.message = strtoul(words[1], NULL, 16);
    rule.value = (LRESULT)_strtoi64(words[2], NULL, 10);
  } else if (strcmp(words[0], "on") == 0 && count == 5) {
    rule.kind = 1;
    rule.message = strtoul(words[1], NULL, 16);
    rule.code = strtoul(words[2], NULL, 16);
    if (!ParseSender(words[3], &rule) || !ParseData(words[4], &rule)) goto bad;
  } else if (strcmp(words[0], "after") == 0 && count == 6) {
    rule.kind = 2;
    rule.message = strtoul(words[1], NULL, 16);
    rule.delay = strtoul(words[2], NULL, 10);
    rule.code = strtoul(words[3], NULL, 16);
    if (!ParseSender(words[4], &rule) || !ParseData(words[5], &rule)) goto bad;
  } else if (strcmp(words[0], "send") == 0 && count == 4) {
    rule.code = strtoul(words[1], NULL, 16);
    if (!ParseSender(words[2], &rule) || !ParseData(words[3], &rule)) goto bad;
    Record("ok");
    SendText(&rule);
    free(rule.data);
    return;
  } else if (strcmp(words[0], "kill") == 0 && count == 1) {
    DWORD process = 0;
    HANDLE handle;
    if (!target || !GetWindowThreadProcessId(target, &process)) goto bad;
    handle = OpenProcess(PROCESS_TERMINATE, FALSE, process);
    if (!handle || !TerminateProcess(handle, 9)) goto bad;
    CloseHandle(handle);
    Record("ok");
    return;
  } else if (strcmp(words[0], "destroy") == 0 && count == 1) {
    DestroyWindow(mainWindow);
    mainWindow = NULL;
    Record("ok");
    return;
  } else {
    goto bad;
  }
  if (ruleCount == MAX_RULES) goto bad;
  rules[ruleCount++] = rule;
  Record("ok");
  return;
bad:
  free(rule.data);
  Record("bad command");
}

static LRESULT CALLBACK MainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER && message < WM_APP) {
    LRESULT result = 1;
    int i;
    Record("recv %x %llu %llu fg=%d", message, (unsigned long long)wParam, (unsigned long long)lParam,
           GetForegroundWindow() == hwnd);
    target = (HWND)lParam;
    for (i = 0; i < ruleCount; ++i) {
      Rule* rule = &rules[i];
      if (rule->message != message) continue;
      if (rule->kind == 0) result = rule->value;
      if (rule->kind == 1) SendText(rule);
      if (rule->kind == 2) {
        timers[i + 1] = rule;
        SetTimer(hwnd, (UINT_PTR)(i + 1), rule->delay, NULL);
      }
    }
    Record("done %x", message);
    return result;
  }
  if (message == WM_TIMER && wParam >= 1 && wParam <= MAX_RULES && timers[wParam]) {
    KillTimer(hwnd, wParam);
    SendText(timers[wParam]);
    return 0;
  }
  if (message == WM_CLOSE) return 0;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

static DWORD WINAPI ReadCommands(void* unused) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char* line = malloc(MAX_LINE + 1);
  size_t used = 0;
  (void)unused;
  if (!line) return 1;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, NULL) || got == 0) break;
    if (c != '\n') {
      if (used < MAX_LINE) line[used++] = c;
      continue;
    }
    line[used] = 0;
    PostThreadMessageA(mainThread, WM_COMMAND_LINE, 0, (LPARAM)_strdup(line));
    used = 0;
  }
  free(line);
  PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
  return 0;
}

int main(void) {
  WNDCLASSA windowClass;
  MSG msg;
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = MainProc;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.lpszClassName = "KestrelStandInIde";
  RegisterClassA(&windowClass);
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "KestrelStandInDecoy";
  RegisterClassA(&windowClass);

  mainWindow = CreateWindowExA(0, "KestrelStandInIde", "jaPBe", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, NULL, NULL,
                               windowClass.hInstance, NULL);
  decoy = CreateWindowExA(0, "KestrelStandInDecoy", "other", WS_OVERLAPPEDWINDOW, 50, 50, 200, 100, NULL, NULL,
                          windowClass.hInstance, NULL);
  if (!mainWindow || !decoy) {
    Record("no window");
    return 1;
  }
  ShowWindow(mainWindow, SW_SHOWNOACTIVATE);
  ShowWindow(decoy, SW_SHOW);
  SetForegroundWindow(decoy);
  mainThread = GetCurrentThreadId();
  /* The thread's queue exists now: commands may be posted to it. */
  PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE);
  Record("window %llu fg=%d", (unsigned long long)(UINT_PTR)mainWindow, GetForegroundWindow() == mainWindow);
  if (!CreateThread(NULL, 0, ReadCommands, NULL, 0, NULL)) return 1;

  while (GetMessageA(&msg, NULL, 0, 0) > 0) {
    if (msg.hwnd == NULL && msg.message == WM_COMMAND_LINE) {
      char* line = (char*)msg.lParam;
      if (line) RunCommand(line);
      free(line);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
