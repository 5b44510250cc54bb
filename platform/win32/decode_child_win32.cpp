// The user's pictures decoded in a child process on Windows.
//
// The parent opens the file, makes a pipe, and starts Rainpond.scr again
// with the helper's switch, suspended and at a priority below normal,
// handing it those two handles only. Before it runs the child is put in a
// job object: its committed memory at most the budget, the fitted picture
// and the libraries' share; no second process; no desktop, clipboard or
// system settings; killed when the job's handle closes. Where the saver
// already runs in a job that takes no other (Windows 7) the child runs with
// the deadline alone, and the report file says so once. The parent reads
// the answer until the request's deadline, then ends the job.
//
// The answer is the one the Linux child writes: a fixed header, the texts,
// the pixels, trusted no further than the request allows.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "platform/common/decode_reply.h"
#include "platform/common/picture_codec.h"
#include "platform/errors.h"
#include "platform/pictures.h"
#include "platform/process.h"
#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>
#include <shellapi.h>

namespace win32plat {
namespace {

using Cause = plat::PictureError::Cause;

constexpr const wchar_t* kSwitch = L"--rainpond-decode-child";
// Committed memory the child may take besides the budget and the fitted
// picture: the program's own and WIC's (its modules' data, tables, row
// buffers).
constexpr std::int64_t kChildSlackBytes = std::int64_t{160} << 20;

using plat::decodereply::Answer;

[[noreturn]] void refuse(const std::string& path, const std::string& why,
                         Cause cause = Cause::Refused) {
  throw plat::PictureError(path + ": " + why, cause);
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_;
};

// Reads n bytes by the deadline (a tick count); false when the pipe ends
// first, `late` when the time is up.
bool readAll(HANDLE pipe, HANDLE process, void* to, std::size_t n, ULONGLONG deadline, bool& late) {
  auto* p = static_cast<std::uint8_t*>(to);
  while (n > 0) {
    DWORD avail = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;  // ended
    if (avail == 0) {
      if (GetTickCount64() >= deadline) {
        late = true;
        return false;
      }
      // A child that has ended has written all it will.
      if (WaitForSingleObject(process, 1) == WAIT_OBJECT_0) {
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return false;
      }
      continue;
    }
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>({n, avail, 1u << 20}));
    if (!ReadFile(pipe, p, want, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

void sayOnce(std::atomic<bool>& said, const std::string& line) {
  if (said.exchange(true)) return;
  if (std::ostream* out = plat::reportStream()) *out << line << std::endl;
}

}  // namespace

plat::Image decodeInChild(const plat::PictureRequest& request) {
  const std::string& path = request.path;
  plat::decodereply::checkPath(path);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle file(CreateFileW(widen(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.get()) refuse(path, "cannot open the file (" + systemText(GetLastError()) + ")");
  LARGE_INTEGER size{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size))
    refuse(path, "not a regular file");
  plat::codec::checkFileSize(path, static_cast<std::uint64_t>(size.QuadPart));
  if (size.QuadPart == 0) refuse(path, "the file is empty");

  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 20))
    refuse(path, "cannot start the picture decoder (" + systemText(GetLastError()) + ")",
           Cause::Time);
  Handle replyRead(readEnd), replyWrite(writeEnd);
  SetHandleInformation(replyRead.get(), HANDLE_FLAG_INHERIT, 0);

  const std::int64_t budget = plat::decodereply::childBudget(request);
  wchar_t exe[MAX_PATH * 4];
  const DWORD exeLength = GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
  if (exeLength == 0 || exeLength >= MAX_PATH * 4)
    refuse(path, "cannot start the picture decoder (the program's own file is unknown)",
           Cause::Time);
  const auto handleText = [](HANDLE h) {
    return std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)));
  };
  std::wstring commandLine = L"\"" + std::wstring(exe) + L"\" " + kSwitch + L" " +
                             handleText(file.get()) + L" " + handleText(replyWrite.get());
  for (const std::int64_t n :
       {std::int64_t{std::max(request.width, 0)}, std::int64_t{std::max(request.height, 0)},
        std::int64_t{static_cast<int>(request.fit)}, budget,
        std::int64_t{static_cast<int>(request.fault)}}) {
    commandLine += L" " + std::to_wstring(n);
  }
  // The path last, quoted; the name of a file cannot hold a quote.
  commandLine += L" \"" + widen(path) + L"\"";

  // Only these two handles reach the child.
  HANDLE handed[2] = {file.get(), replyWrite.get()};
  SIZE_T listBytes = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listBytes);
  std::vector<std::uint8_t> listMemory(listBytes);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listBytes) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed,
                                 nullptr, nullptr)) {
    refuse(path, "cannot start the picture decoder (" + systemText(GetLastError()) + ")",
           Cause::Time);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(exe, commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | BELOW_NORMAL_PRIORITY_CLASS |
                                          EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup.StartupInfo, &pi);
  const DWORD startError = GetLastError();
  DeleteProcThreadAttributeList(list);
  replyWrite.reset();
  file.reset();
  if (!started)
    refuse(path, "cannot start the picture decoder (" + systemText(startError) + ")", Cause::Time);
  Handle process(pi.hProcess), thread(pi.hThread);

  // The job: made before the child runs a single instruction.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  bool limited = false;
  std::string why;
  if (job.get()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
        JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION | JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    const std::int64_t fitted = plat::decodereply::fittedBytes(request);
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(budget + fitted + kChildSlackBytes);
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                             JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS |
                             JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    limited = SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                      sizeof limits) &&
              AssignProcessToJobObject(job.get(), process.get());
    if (!limited) why = systemText(GetLastError());
    if (limited) SetInformationJobObject(job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui);
  } else {
    why = systemText(GetLastError());
  }
  if (!limited) {
    static std::atomic<bool> said{false};
    sayOnce(said, "rainpond: pictures are decoded without a memory limit (the decoder's job: " +
                      why + "); the deadline still holds");
  }
  ResumeThread(thread.get());

  const ULONGLONG deadline = GetTickCount64() + request.deadlineMs;
  const std::string late = plat::decodereply::tookTooLong(request.deadlineMs);
  bool late_ = false;
  Answer answer = plat::decodereply::receive(request, [&](void* to, std::size_t n) {
    return readAll(replyRead.get(), process.get(), to, n, deadline, late_);
  });
  const bool complete = answer.complete;
  // An answered child ends at once; one that has not is ended now.
  const ULONGLONG now = GetTickCount64();
  const DWORD wait = complete && now < deadline ? static_cast<DWORD>(deadline - now) : 0;
  bool killed = false;
  if (WaitForSingleObject(process.get(), wait) != WAIT_OBJECT_0) {
    killed = true;
    if (!limited || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);

  if (late_ || (killed && !complete)) refuse(path, late, Cause::Time);
  if (!complete && code >= 0xC0000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    const bool memory = code == 0xC0000017u;  // STATUS_NO_MEMORY
    if (memory) refuse(path, plat::decodereply::needsMore(budget), Cause::Memory);
    refuse(path, std::string("the decoder crashed (exception ") + hex + ")", Cause::Crash);
  }
  return plat::decodereply::take(answer, path, static_cast<long long>(code));
}

// ---------------------------------------------------------------- child
namespace {

bool writeAll(HANDLE h, const void* from, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(from);
  while (n > 0) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 20));
    if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}

LONG WINAPI endOnCrash(EXCEPTION_POINTERS* e) {
  TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

int runChild(int argc, wchar_t** argv) {
  // A crash ends the child at once, with the exception's code, without a
  // dialog or a debugger; the parent tells it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&endOnCrash);
  if (argc != 10) return 2;
  const auto handleOf = [](const wchar_t* text) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(text, nullptr, 10)));
  };
  const HANDLE file = handleOf(argv[2]);
  const HANDLE out = handleOf(argv[3]);
  plat::PictureRequest request;
  request.width = static_cast<std::int32_t>(std::wcstol(argv[4], nullptr, 10));
  request.height = static_cast<std::int32_t>(std::wcstol(argv[5], nullptr, 10));
  request.fit =
      static_cast<plat::PictureFit>(std::clamp<long>(std::wcstol(argv[6], nullptr, 10), 0, 2));
  request.budget =
      std::clamp<std::int64_t>(std::wcstoll(argv[7], nullptr, 10), 1, plat::kMaxDecodeBytes);
  const auto fault =
      static_cast<plat::DecodeFault>(std::clamp<long>(std::wcstol(argv[8], nullptr, 10), 0, 6));
  request.path = narrow(argv[9]);
  const std::string& path = request.path;

  Answer answer;
  auto& reply = answer.reply;
  std::string& text = answer.text;
  plat::Image& image = answer.image;
  try {
    registerDecoders();
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) return 5;
    // Mapped read-only: the file's bytes are not the decode's memory.
    Handle mapping(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
    const void* bytes =
        mapping.get() ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!bytes) return 6;
    switch (fault) {
      case plat::DecodeFault::Crash:
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        break;
      case plat::DecodeFault::Hang:
        Sleep(INFINITE);
        break;
      case plat::DecodeFault::Allocate: {
        // As a library takes memory; 2 GiB at most where no limit holds.
        std::vector<void*> held;
        for (int i = 0; i < 128 && text.empty(); ++i) {
          void* block = std::malloc(std::size_t{16} << 20);
          if (block) std::memset(block, 1, std::size_t{16} << 20);
          if (!block) text = path + ": " + plat::decodereply::needsMore(request.budget);
          held.push_back(block);
        }
        for (void* block : held) std::free(block);
        if (text.empty()) {
          text = path + ": took 2 GiB without a refusal";
        } else {
          reply.cause = static_cast<std::uint32_t>(Cause::Memory);
        }
        break;
      }
      case plat::DecodeFault::Exec: {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        wchar_t cmd[] = L"cmd.exe /c exit";
        if (CreateProcessW(nullptr, cmd, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &si, &pi)) {
          CloseHandle(pi.hThread);
          CloseHandle(pi.hProcess);
          text = path + ": exec: started";
        } else {
          text = path + ": exec: " + systemText(GetLastError());
        }
        break;
      }
      case plat::DecodeFault::Open: {
        Handle other(CreateFileW(L"C:\\windows\\win.ini", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
        text =
            path + ": open: " + (other.get() ? std::string("opened") : systemText(GetLastError()));
        break;
      }
      default:
        break;
    }
    if (text.empty()) {
      image = plat::decodeFitted(
          {static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(size.QuadPart)},
          request);
      reply.ok = 1;
    }
  } catch (const std::bad_alloc&) {
    reply.cause = static_cast<std::uint32_t>(Cause::Memory);
    text = path + ": " + plat::decodereply::needsMore(request.budget);
  } catch (const plat::PictureError& e) {
    reply.cause = static_cast<std::uint32_t>(e.cause());
    text = e.what();
  } catch (const std::exception& e) {
    text = e.what();
  }
  return plat::decodereply::send(
      answer, [out](const void* from, std::size_t n) { return writeAll(out, from, n); });
}

}  // namespace
}  // namespace win32plat

namespace plat {
std::optional<int> runHelperMode(int, char**) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return std::nullopt;
  std::optional<int> code;
  if (n >= 2 && std::wcscmp(wide[1], win32plat::kSwitch) == 0) code = win32plat::runChild(n, wide);
  LocalFree(wide);
  if (code) ExitProcess(static_cast<UINT>(*code));
  return std::nullopt;
}
}  // namespace plat
