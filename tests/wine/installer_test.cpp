// The Windows installer's life cycle under Wine, per user, silent: install
// into the default folder, every file and registry value where the README
// says, a drawing through the installed DLL equal to the Linux
// thumbnailer's; an upgrade while a host holds the old DLL loaded; refusals
// that leave the previous install working; a downgrade; the uninstall,
// which puts back the handler it replaced and leaves the file and registry
// trees as they were before; and the same for every user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <thread>

#include "windows_env.h"

namespace {

const std::string kClsid = "{161AAF23-4152-4235-9086-90E58FF25BD6}";
const std::string kClasses = "HKCU\\Software\\Classes\\";
const std::string kAssociations = kClasses + "SystemFileAssociations\\";
const std::string kClassKey = kClasses + "CLSID\\" + kClsid;
const std::string kSlot = "\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}";
const std::string kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orrery";
const std::string kForeign = "{0BADF00D-0000-4000-8000-000000000002}";
const char kVersion[] = "3.10.2.0";
const char kNextVersion[] = "3.10.2.9";  // orrery-thumbs-next.dll's version block

std::string trim_cr(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// "TYPE DATA" of a value as `reg query` shows it, or "(absent)".
std::string reg_show(const std::string& key, const std::string& name) {
  std::vector<std::string> args = {"query", key};
  if (name.empty()) {
    args.push_back("/ve");
  } else {
    args.insert(args.end(), {"/v", name});
  }
  const RunResult r = run_wine("reg", args);
  if (r.exit_code != 0) return "(absent)";
  for (std::string line : split_lines(r.out)) {
    line = trim_cr(line);
    const size_t type = line.find("    REG_");
    if (type == std::string::npos) continue;
    const size_t data = line.find("    ", type + 4);
    if (data == std::string::npos) return line.substr(type + 4);
    return line.substr(type + 4, data - type - 4) + " " + line.substr(data + 4);
  }
  return "(absent)";
}

void reg_set(const std::string& key, const std::string& data) {
  ASSERT_EQ(run_wine("reg", {"add", key, "/ve", "/d", data, "/f"}).exit_code, 0) << key;
}

// The registry trees an install may touch, exported whole.
std::string registry_snapshot(const std::string& dir) {
  std::string all;
  for (const char* tree : {"HKCU\\Software", "HKLM\\Software"}) {
    const std::string file = dir + "/export.reg";
    run_wine("reg", {"export", tree, windows_path(file), "/y"});
    // UTF-16 as exported; the keys and values we look for are ASCII.
    all += std::string(tree) + "\n";
    for (char c : read_file(file)) {
      if (c != '\0' && c != '\r') all += c;
    }
    unlink(file.c_str());
  }
  return all;
}

// Every file and folder below root, but the folder skip (the temp folder,
// where NSIS leaves the uninstaller's copy).
std::string file_snapshot(const std::string& root, const std::string& skip = "") {
  std::vector<std::string> argv = {"find", root};
  if (!skip.empty()) argv.insert(argv.end(), {"-path", skip, "-prune", "-o", "-print"});
  RunResult r = run_command(argv, RunOptions());
  std::vector<std::string> lines = split_lines(r.out);
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The lines only one of two snapshots has ("-" before, "+" after), at most
// 40 of them: a readable answer where a full diff of megabytes is not.
std::string differences(const std::string& before, const std::string& after) {
  if (before == after) return "";
  std::vector<std::string> a = split_lines(before), b = split_lines(after);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<std::string> gone, added;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
  std::string text;
  size_t shown = 0;
  for (const std::string& line : gone) {
    if (shown++ < 40) text += "- " + line + "\n";
  }
  for (const std::string& line : added) {
    if (shown++ < 40) text += "+ " + line + "\n";
  }
  return text.empty() ? "(the same lines in another order)" : text;
}

std::string unix_path(const std::string& windows) {
  // Drive X: of the prefix is $WINEPREFIX/dosdevices/x:.
  if (windows.size() < 2 || windows[1] != ':') return "";
  std::string path = env_or("WINEPREFIX", env_or("HOME", "") + "/.wine") + "/dosdevices/" +
                     static_cast<char>(tolower(static_cast<unsigned char>(windows[0]))) + ":" +
                     windows.substr(2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// A variable of the Windows environment, as a program started by Wine sees it.
std::string windows_variable(const std::string& name) {
  const RunResult r = run_wine("cmd", {"/c", "echo %" + name + "%"});
  std::string last;
  for (const std::string& line : split_lines(r.out)) {
    if (!trim_cr(line).empty()) last = trim_cr(line);
  }
  return last;
}

// Starts the silent installer and waits for it; the uninstaller starts a
// copy of itself and ends at once, so its work is over only when its own
// file is gone.
int run_setup(const std::string& setup, const std::vector<std::string>& args) {
  RunResult r = run_wine(setup, args);
  return r.exit_code;
}

bool wait_gone(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 10; i++) {
    if (!file_exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The last line "version X" of a thumbs-host run, and the pixels it drew.
struct HostRun {
  RunResult result;
  std::string version;
};

HostRun run_host(const std::string& host, const std::vector<std::string>& args) {
  HostRun run{run_wine(host, args), ""};
  for (const std::string& line : split_lines(run.result.out)) {
    if (line.rfind("version ", 0) == 0) run.version = trim_cr(line.substr(8));
  }
  return run;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string build = env_or("ORRERY_MINGW_BUILD", "");
    if (!file_exists(source_path("explorer/CMakeLists.txt"))) GTEST_SKIP() << "no explorer/";
    setup_ = build + "/Orrery-" + kVersion + "-win64-setup.exe";
    stage_ = build + "/installer-stage";
    host_ = build + "/explorer/thumbs-host.exe";
    next_dll_ = build + "/explorer/orrery-thumbs-next.dll";
    for (const std::string& path : {setup_, stage_ + "/app/orrery-thumbs.dll", host_, next_dll_}) {
      ASSERT_TRUE(file_exists(path)) << "not built: " << path;
    }
  }
  std::string setup_, stage_, host_, next_dll_;
};

TEST_F(InstallerTest, InstallDrawUpgradeRefuseUninstall) {
  TempDir dir;
  const std::string local = windows_variable("LOCALAPPDATA");
  const std::string profile = unix_path(local.substr(0, local.rfind("\\AppData")));
  const std::string folder = local + "\\Programs\\Orrery";
  const std::string unix_folder = unix_path(folder);
  ASSERT_FALSE(profile.empty()) << "LOCALAPPDATA: " << local;
  ASSERT_FALSE(file_exists(unix_folder)) << "an earlier run left " << unix_folder;

  // The later version, built as a release would be: the same files, the
  // handler with its later version block.
  const std::string stage2 = dir.path + "/stage";
  ASSERT_EQ(run_command({"cp", "-r", stage_, stage2}, RunOptions()).exit_code, 0);
  write_file(stage2 + "/app/orrery-thumbs.dll", read_file(next_dll_));
  const std::string next_setup = dir.path + "/next-setup.exe";
  RunResult made = run_command({"makensis", "-V1", std::string("-DVERSION=") + kNextVersion,
                                "-DSTAGE=" + stage2, "-DOUTFILE=" + next_setup,
                                source_path("cmake/orrery-setup.nsi")},
                               RunOptions());
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

  // Another program's handler for .obj, in both slots, before us.
  reg_set(kClasses + ".obj" + kSlot, kForeign);
  reg_set(kAssociations + ".obj" + kSlot, kForeign);
  const std::string registry_before = registry_snapshot(dir.path);
  const std::string temp = unix_path(windows_variable("TEMP"));
  const std::string files_before = file_snapshot(profile, temp);

  // --- install --------------------------------------------------------------
  ASSERT_EQ(run_setup(setup_, {"/S"}), 0);
  const std::string files = file_snapshot(unix_folder);
  std::string expected;
  for (const char* name : {"", "/app", "/app/facetshot.exe", "/app/orrery-thumbs.dll",
                           "/app/packshot.exe", "/app/vertexshot.exe", "/data", "/orrery.exe",
                           "/uninstall.exe"}) {
    expected += unix_folder + name + "\n";
  }
  EXPECT_EQ(files, expected);
  EXPECT_EQ(read_file(unix_folder + "/app/orrery-thumbs.dll"),
            read_file(stage_ + "/app/orrery-thumbs.dll"));
  const std::string dll = folder + "\\app\\orrery-thumbs.dll";
  const std::string uninstaller = folder + "\\uninstall.exe";
  struct Row {
    std::string key, name, shown;
  };
  std::vector<Row> rows = {
      {kClassKey, "", "REG_SZ Orrery Thumbnail Handler"},
      {kClassKey + "\\InprocServer32", "", "REG_SZ " + dll},
      {kClassKey + "\\InprocServer32", "ThreadingModel", "REG_SZ Apartment"},
      {kUninstallKey, "DisplayName", "REG_SZ Orrery"},
      {kUninstallKey, "DisplayVersion", std::string("REG_SZ ") + kVersion},
      {kUninstallKey, "Publisher", "REG_SZ Korvane"},
      {kUninstallKey, "DisplayIcon", "REG_SZ " + folder + "\\orrery.exe,0"},
      {kUninstallKey, "InstallLocation", "REG_SZ " + folder},
      {kUninstallKey, "UninstallString", "REG_SZ \"" + uninstaller + "\""},
      {kUninstallKey, "QuietUninstallString", "REG_SZ \"" + uninstaller + "\" /S"},
      {kUninstallKey, "NoModify", "REG_DWORD 0x1"},
      {kUninstallKey, "NoRepair", "REG_DWORD 0x1"},
  };
  for (const char* ext : {".stl", ".3mf", ".obj", ".gcode", ".gco", ".bgcode"}) {
    rows.push_back({kClasses + ext + kSlot, "", "REG_SZ " + kClsid});
    rows.push_back({kAssociations + ext + kSlot, "", "REG_SZ " + kClsid});
  }
  rows.push_back({kClassKey + "\\Replaced", ".obj" + kSlot, "REG_SZ " + kForeign});
  rows.push_back({kClassKey + "\\Replaced", "SystemFileAssociations\\.obj" + kSlot,
                  "REG_SZ " + kForeign});
  for (const Row& row : rows) EXPECT_EQ(reg_show(row.key, row.name), row.shown) << row.key;
  const std::string size = reg_show(kUninstallKey, "EstimatedSize");
  EXPECT_EQ(size.rfind("REG_DWORD 0x", 0), 0u) << size;
  EXPECT_NE(size, "REG_DWORD 0x0");

  // --- draw through the installed DLL ---------------------------------------
  const std::string work = dir.path + "/work";
  mkdir(work.c_str(), 0755);
  const std::string model = work + "/gears.3mf";
  write_file(model, read_file(env_or("ORRERY_CORPUS_DIR", source_path("tests/data/corpus")) +
                              "/3mf/samples__core_cube_gears.3mf"));
  const std::string thumbnailer =
      env_or("ORRERY_NATIVE_BUILD", "") + "/thumbnailer/orrery-thumbnailer";
  ASSERT_TRUE(file_exists(thumbnailer)) << thumbnailer;
  ASSERT_EQ(run_command({thumbnailer, model, work + "/native.png", "256"}, RunOptions()).exit_code,
            0);
  const Image want = decode_png(work + "/native.png");
  ASSERT_FALSE(want.rgba.empty());
  auto draws_like_linux = [&](const char* version) {
    unlink((work + "/0-256.bgra").c_str());
    const HostRun run = run_host(host_, {windows_path(work), "file:256:" + windows_path(model)});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.version, version) << run.result.out;
    const std::string bgra = read_file(work + "/0-256.bgra");
    ASSERT_EQ(bgra.size(), want.rgba.size());
    size_t differing = 0;
    for (size_t i = 0; i < bgra.size(); i += 4) {
      const uint8_t* p = &want.rgba[i];
      differing += static_cast<uint8_t>(bgra[i]) != p[2] ||
                   static_cast<uint8_t>(bgra[i + 1]) != p[1] ||
                   static_cast<uint8_t>(bgra[i + 2]) != p[0] ||
                   static_cast<uint8_t>(bgra[i + 3]) != p[3];
    }
    EXPECT_EQ(differing, 0u) << "pixels differ from orrery-thumbnailer";
  };
  {
    SCOPED_TRACE("installed");
    draws_like_linux(kVersion);
  }

  // --- upgrade while a host holds the old DLL loaded -------------------------
  // File would skip the locked file in silent mode and still exit 0: the
  // proof is the next host's DLL.
  const std::string hold = dir.path + "/hold";
  mkdir(hold.c_str(), 0755);
  HostRun held;
  std::thread holder([&] { held = run_host(host_, {windows_path(hold), "hold:0:" + windows_path(hold)}); });
  bool holding = false;
  for (int i = 0; i < 600 && !holding; i++) {
    holding = file_exists(hold + "/held");
    if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(holding) << "the host did not load the handler";
  const int upgrade = run_setup(next_setup, {"/S"});
  write_file(hold + "/release", "");
  holder.join();
  ASSERT_EQ(upgrade, 0);
  EXPECT_NE(held.result.out.find("held=yes"), std::string::npos) << held.result.out;
  EXPECT_EQ(held.version, kVersion) << "the holder kept the old DLL";
  EXPECT_EQ(reg_show(kUninstallKey, "DisplayVersion"), std::string("REG_SZ ") + kNextVersion);
  EXPECT_EQ(reg_show(kClassKey + "\\InprocServer32", ""), "REG_SZ " + dll);
  {
    SCOPED_TRACE("upgraded");
    draws_like_linux(kNextVersion);
  }

  // --- refusals: nothing half installed, the upgraded install still works ----
  // The old DLL, moved aside while it was held, goes at the next install.
  const std::string aside = unix_folder + "/app/orrery-thumbs.dll.old";
  unlink(aside.c_str());
  const std::string registry_upgraded = registry_snapshot(dir.path);
  const std::string files_upgraded = file_snapshot(unix_folder);
  // A folder below a file cannot be made.
  write_file(dir.path + "/plain-file", "");
  EXPECT_EQ(run_setup(setup_, {"/S", "/D=" + windows_path(dir.path + "/plain-file/Orrery")}), 3);
  // The handler cannot be moved aside: every free name is taken by a folder.
  for (const char* suffix : {"", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    mkdir((aside + suffix).c_str(), 0755);
    write_file(aside + suffix + "/x", "");
  }
  EXPECT_EQ(run_setup(setup_, {"/S"}), 5);
  for (const char* suffix : {"", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    unlink((aside + suffix + "/x").c_str());
    rmdir((aside + suffix).c_str());
  }
  EXPECT_EQ(differences(registry_upgraded, registry_snapshot(dir.path)), "")
      << "the refusals changed the registry";
  EXPECT_EQ(differences(files_upgraded, file_snapshot(unix_folder)), "")
      << "the refusals left files";
  EXPECT_FALSE(file_exists(dir.path + "/plain-file/Orrery"));
  {
    SCOPED_TRACE("after the refusals");
    draws_like_linux(kNextVersion);
  }

  // --- downgrade, then the same version again --------------------------------
  ASSERT_EQ(run_setup(setup_, {"/S"}), 0);
  ASSERT_EQ(run_setup(setup_, {"/S"}), 0);
  EXPECT_EQ(file_snapshot(unix_folder), expected);
  for (const Row& row : rows) EXPECT_EQ(reg_show(row.key, row.name), row.shown) << row.key;
  {
    SCOPED_TRACE("downgraded");
    draws_like_linux(kVersion);
  }

  // --- uninstall: the user's data stays, nothing else of ours ----------------
  write_file(unix_folder + "/data/mine.txt", "kept");
  EXPECT_EQ(run_setup(unix_folder + "/uninstall.exe", {"/S"}), 0);
  EXPECT_TRUE(wait_gone(unix_folder + "/uninstall.exe", 60));
  EXPECT_EQ(read_file(unix_folder + "/data/mine.txt"), "kept");
  EXPECT_EQ(reg_show(kClasses + ".obj" + kSlot, ""), "REG_SZ " + kForeign);
  EXPECT_EQ(reg_show(kAssociations + ".obj" + kSlot, ""), "REG_SZ " + kForeign);
  unlink((unix_folder + "/data/mine.txt").c_str());
  rmdir((unix_folder + "/data").c_str());
  rmdir(unix_folder.c_str());
  // The kept data held the folder, and so its parent the uninstaller would
  // have removed: gone with them when it was not there before.
  const std::string parent = unix_folder.substr(0, unix_folder.rfind('/'));
  if (files_before.find(parent + "\n") == std::string::npos) rmdir(parent.c_str());
  EXPECT_EQ(differences(files_before, file_snapshot(profile, temp)), "");
  EXPECT_EQ(differences(registry_before, registry_snapshot(dir.path)), "");
  run_wine("reg", {"delete", kClasses + ".obj", "/f"});
  run_wine("reg", {"delete", kAssociations + ".obj", "/f"});
}

// /AllUsers: Program Files and HKLM, nothing for the user; the uninstaller
// finds its scope by itself.
TEST_F(InstallerTest, AllUsersInstallsForTheMachine) {
  const std::string machine = "HKLM\\Software\\Classes\\";
  const std::string machine_uninstall =
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orrery";
  const std::string folder = windows_variable("ProgramFiles") + "\\Orrery";
  const std::string unix_folder = unix_path(folder);
  ASSERT_FALSE(file_exists(unix_folder)) << "an earlier run left " << unix_folder;
  ASSERT_EQ(run_setup(setup_, {"/S", "/AllUsers"}), 0);
  EXPECT_TRUE(file_exists(unix_folder + "/app/orrery-thumbs.dll"));
  EXPECT_EQ(reg_show(machine_uninstall, "InstallLocation"), "REG_SZ " + folder);
  EXPECT_EQ(reg_show(machine + "CLSID\\" + kClsid + "\\InprocServer32", ""),
            "REG_SZ " + folder + "\\app\\orrery-thumbs.dll");
  for (const char* ext : {".stl", ".3mf", ".obj", ".gcode", ".gco", ".bgcode"}) {
    EXPECT_EQ(reg_show(machine + ext + kSlot, ""), "REG_SZ " + kClsid) << ext;
    EXPECT_EQ(reg_show(machine + "SystemFileAssociations\\" + ext + kSlot, ""), "REG_SZ " + kClsid);
  }
  EXPECT_EQ(reg_show(kClassKey, ""), "(absent)") << "nothing for the user";
  EXPECT_EQ(reg_show(kUninstallKey, "DisplayName"), "(absent)");

  EXPECT_EQ(run_setup(unix_folder + "/uninstall.exe", {"/S"}), 0);
  EXPECT_TRUE(wait_gone(unix_folder, 60)) << unix_folder;
  EXPECT_EQ(reg_show(machine_uninstall, "DisplayName"), "(absent)");
  EXPECT_EQ(reg_show(machine + "CLSID\\" + kClsid, ""), "(absent)");
  for (const char* ext : {".stl", ".3mf", ".obj", ".gcode", ".gco", ".bgcode"}) {
    EXPECT_EQ(reg_show(machine + ext + kSlot, ""), "(absent)") << ext;
    EXPECT_EQ(reg_show(machine + "SystemFileAssociations\\" + ext + kSlot, ""), "(absent)");
  }
}

}  // namespace
