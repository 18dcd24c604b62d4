// Language files: the line rules, look-ups, the browser export and the built-in Russian file.
#include <ctime>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file.h"
#include "core/lang.h"
#include "support/tempdir.h"

namespace velmora::core {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using velmora::testing::TempDir;
using velmora::testing::WriteText;

constexpr char kRussian[] = "langs/russian.lng";

// Every test leaves the built-in language as the default one, as start-up does.
class LangTest : public ::testing::Test {
 protected:
  // The default language belongs to the process, so without this the next test could read texts
  // from a file of this one.
  void TearDown() override { ASSERT_TRUE(LangInit(EmbeddedTree(), kRussian)); }

  // The file name is fixed because the error messages checked in LoadingErrors contain it.
  Status Init(const std::string& text) {
    WriteText(dir_ / "t.lng", text);
    return LangInit(DirTree(dir_.Path()), "t.lng");
  }

  // The exported object of a language as JSON.
  static nlohmann::json Exported(const Lng& lng) {
    // What follows the prefix has to be plain JSON up to the end: the parser throws on anything
    // extra, such as a closing semicolon.
    const std::string prefix = "let lng = ";
    EXPECT_THAT(lng.JS(), StartsWith(prefix));
    return nlohmann::json::parse(lng.JS().substr(prefix.size()));
  }

  TempDir dir_;
};

TEST_F(LangTest, LineRules) {
  struct Case {
    const char* name;
    std::string file;
    std::string entry, text;  // expected text of entry
    bool exported;
  };
  // The first colon splits name from text, and blanks around both are dropped while inner ones
  // stay. A leading "@" is not part of the name; it keeps the entry out of the export, unless the
  // same name is also written without it, as in "@x: 1" and "x:1". A line starting with "#" is
  // skipped only if it has no colon: "# note: hi" becomes an entry named "# note". For "no colon"
  // there is no entry, so the look-up hands back the name itself.
  const std::vector<Case> cases = {
      {"split at the first colon", "@code: ru\na:b:c", "a", "b:c", true},
      {"server-only with spaces around", "@code: ru\n  @x  :  y  ", "x", "y", false},
      {"text keeps inner spacing and colons", "@code: ru\nurl :  https://h:1/p  a ", "url",
       "https://h:1/p  a", true},
      {"carriage returns dropped", "@code: ru\r\nk: v\r\n", "k", "v", true},
      {"same text twice", "@code: ru\nx: 1\nx: 1", "x", "1", true},
      {"server-only and exported with the same text", "@code: ru\n@x: 1\nx:1", "x", "1", true},
      {"a heading with a colon is an entry", "# note: hi\n@code: ru", "# note", "hi", true},
      {"headings and lines without colon skipped", "# telegram\n\nno colon\n@code: ru\nk: v",
       "no colon", "no colon", false},
      {"empty text is an entry", "@code: ru\nk:", "k", "", true},
  };
  for (const Case& c : cases) {
    // Names the failing case in the message, as the checks below are the same for each.
    SCOPED_TRACE(c.name);
    auto st = Init(c.file);
    ASSERT_TRUE(st) << st.error().Message();
    const Lng& lng = DefaultLang();
    EXPECT_EQ(lng.Code(), "ru");
    EXPECT_EQ(lng.Get(c.entry), c.text);
    EXPECT_EQ(Exported(lng).contains(c.entry), c.exported);
  }
}

TEST_F(LangTest, EmptyNamesAreSkipped) {
  ASSERT_TRUE(Init(": orphan\n@ : server orphan\n@code: ru\n"));
  // The two nameless lines are dropped and "code" is server-only, which leaves an empty object.
  // The file still loads, so a missing name is no error.
  EXPECT_EQ(DefaultLang().JS(), "let lng = {}");
  EXPECT_EQ(DefaultLang().Is("").second, false);
}

TEST_F(LangTest, LoadingErrors) {
  // A name may be repeated only with the same text, and "@" makes no difference to that. With
  // several conflicts the first in the file is reported: x, not y. A code that is blank after
  // trimming counts as undefined, just like a file without one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@code: ru\nx: 1\nx: 2", "dif lang values of x"},
      {"@code: ru\n@x: 1\nx: 2", "dif lang values of x"},
      {"@code: ru\nx: 1\n@x: 2\ny: 1\ny: 2", "dif lang values of x"},
      {"x: 1", "undefined \"code\" in t.lng"},
      {"@code:   \nx: 1", "undefined \"code\" in t.lng"},
      {"", "undefined \"code\" in t.lng"},
  };
  for (const auto& [file, error] : cases) {
    SCOPED_TRACE(file);
    auto st = Init(file);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), error);
  }
  auto missing = LangInit(DirTree(dir_.Path()), "missing.lng");
  ASSERT_FALSE(missing);
  // The wording is left open and only the file name is required, since the message comes from the
  // failed read.
  EXPECT_THAT(missing.error().Message(), HasSubstr("missing.lng"));
}

TEST_F(LangTest, GetIsAndGetPars) {
  ASSERT_TRUE(Init("@code: ru\nnew: Новый тикет #%s (%s)\ncount: %d шт.\n"));
  const Lng& lng = DefaultLang();
  // An unknown name comes back as its own text, so Get alone can't tell it from an entry; the
  // second value of Is can.
  EXPECT_EQ(lng.Get("unknown"), "unknown");
  EXPECT_EQ(lng.Is("unknown"), std::make_pair(std::string("unknown"), false));
  EXPECT_EQ(lng.Is("count"), std::make_pair(std::string("%d шт."), true));
  EXPECT_EQ(GetPars("new", "12", "web"), "Новый тикет #12 (web)");
  // A number may fill "%s" too: 12 and "12" give the same text.
  EXPECT_EQ(GetPars("new", 12, "web"), "Новый тикет #12 (web)");
  EXPECT_EQ(GetPars("count", 3), "3 шт.");
  EXPECT_EQ(GetPars("new"), "Новый тикет #%s (%s)");
  EXPECT_EQ(GetPars("unknown"), "unknown");
  // A placeholder without a value stays as written.
  EXPECT_EQ(GetPars("new", "12"), "Новый тикет #12 (%s)");
}

TEST(FormatText, Placeholders) {
  const std::vector<std::string> values = {"a", "12"};
  // Values are used in the order of the placeholders, whatever the letter: "%d%s" gives "a12".
  // "%%" prints one percent sign. An index moves the position: in "%[2]s %[1]d %s" the last
  // placeholder follows index 1 and so takes value 2, giving "12 a 12". Indexes out of range or
  // not numeric, and letters other than s and d, stay as written, which also lets a date pattern
  // such as "%Y.%m" through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%s-%d-%v", "a-12-%v"},
      {"%d%s", "a12"},
      {"100%% %s", "100% a"},
      {"%[2]s %[1]d %s", "12 a 12"},
      {"%[3]s %[0]s %[x]s %[1]q", "%[3]s %[0]s %[x]s %[1]q"},
      {"%Y.%m %", "%Y.%m %"},
      {"нет значений", "нет значений"},
  };
  for (const auto& [pattern, expected] : cases) {
    EXPECT_EQ(FormatText(pattern, values), expected) << pattern;
  }
  // With no values at all the pattern comes back as it is.
  EXPECT_EQ(FormatText("%s %s", {}), "%s %s");
}

TEST_F(LangTest, ExportEscapesAndSortsKeys) {
  ASSERT_TRUE(
      Init("@code: ru\n"
           "b: <b>x</b> & \"q\" \\\n"
           "a: строка\n"
           "Z: upper\n"
           "@hidden: h\n"
           "c: tab\there\x01\n"
           "_: u\n"));
  EXPECT_EQ(DefaultLang().JS(),
            R"(let lng = {"Z":"upper","_":"u","a":"строка",)"
            R"("b":"\u003cb\u003ex\u003c/b\u003e \u0026 \"q\" \\","c":"tab\there\u0001"})");
}

TEST_F(LangTest, TextThatIsNotUtf8FailsTheExport) {
  // The byte 0xFF can't occur in UTF-8. The load itself fails, so a bad text is noticed at
  // start-up and not when the export is first used.
  auto st = Init("@code: ru\nk: \xff\n");
  ASSERT_FALSE(st);
}

TEST_F(LangTest, FallbackChainAndProcessWideExportedNames) {
  WriteText(dir_ / "base.lng", "@code: ru\nshared: base\nonlybase: from base\n@secret: s\n");
  WriteText(dir_ / "child.lng", "@code: xx\nshared: child\nonlychild: c\n");
  ASSERT_TRUE(LangInit(DirTree(dir_.Path()), "base.lng"));
  const Lng& base = DefaultLang();
  // The child is given its fallback before loading, and its export below already contains names
  // that only the base file has.
  Lng child(&base);
  ASSERT_TRUE(child.Load(DirTree(dir_.Path()), "child.lng"));
  EXPECT_EQ(child.Code(), "xx");
  EXPECT_EQ(child.Get("shared"), "child");
  EXPECT_EQ(child.Get("onlybase"), "from base");
  // A look-up through the fallback counts as found and reaches server-only entries too. The chain
  // runs one way: the base knows nothing of the child's names.
  EXPECT_EQ(child.Is("secret"), std::make_pair(std::string("s"), true));
  EXPECT_EQ(base.Get("onlychild"), "onlychild");
  // The child's export holds every name written without "@" in any file loaded so far.
  EXPECT_EQ(Exported(child), nlohmann::json::parse(R"({"onlybase":"from base",)"
                                                   R"("onlychild":"c","shared":"child"})"));
  // An export built before the child was loaded does not know the child's names.
  EXPECT_EQ(Exported(base), nlohmann::json::parse(R"({"onlybase":"from base","shared":"base"})"));
  // A language with no export of its own hands on its fallback's.
  Lng empty(&base);
  // The addresses are compared, not the texts: JS returns a reference to the fallback's own
  // string. With no fallback either, the result is an empty string.
  EXPECT_EQ(&empty.JS(), &base.JS());
  EXPECT_EQ(Lng().JS(), "");
}

// The built-in file: every entry by section, server-only ones marked.
struct Section {
  // The heading is the whole line as written in the file, or empty for the entries before the
  // first heading.
  std::string heading;
  std::vector<std::string> server_only;
  std::vector<std::string> exported;
};

// Splits at spaces and ignores repeated ones: in "a  b" the second space is found at start itself,
// so nothing is added and the search moves on by one. The lists below are joined from several
// literals, so each needs a space before its closing quote or two names would merge into one.
std::vector<std::string> Words(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < list.size()) {
    auto space = list.find(' ', start);
    if (space == std::string::npos) space = list.size();
    if (space > start) out.push_back(list.substr(start, space - start));
    start = space + 1;
  }
  return out;
}

// The names stand in the order of the language file, since the test compares them as sequences. A
// new entry in the file must be added here at the same place, in the first list if it is written
// with "@" and in the second if not.
std::vector<Section> BuiltInSections() {
  return {
      {"",
       Words("apptitle dateformat islockticket msgsent notext notitle opencmd postlimit "
             "supportteam telegrambots ticketnotfound ticket tickets updticket"),
       Words("appname archive closeticket changetitle goto isclosed isopen lockticket "
             "lockedticket openedtickets openticket reverse send tactive textmsg tikclose "
             "tikopen todown unlockticket waitanswer")},
      {"# telegram",
       Words("etoken ebot tgbots tgclose tgnotrunning tgnotsent tgtoobig tgfilefailed tgphoto "
             "tgvoice tgnoaccess tgname tgwelcome"),
       Words("addbot botsup botnfy botnfydesc qtgdel securetoken switchoff tgon tgoff tgdel "
             "tglist")},
      {"# admin",
       Words("accessrights admin ar0 ar1 ar3 database errdeladmin errdelgroup users system"),
       Words("autobackup backet backup backupask backupcloud backupperiod backuptime "
             "delexportask export exportdb exportdo exportdwn exportok forms group groups "
             "import importdb importok importselect importstart noimport restore restorefix "
             "restoreownfix restoreok site startbackup startbackupask startexportask stats "
             "status tsdesktop tsserver tsservice type usedsize user users version")},
      {"# common resources",
       Words("code ebigsize ecurpass eform egrids elink emanypass erequest errexistlogin errpass "
             "errsize "
             "gethost getlogin getpass getpassrep getport internalerror notfoundrow support "
             "sysinstall sysinstallok"),
       Words("actions add agree and apply attach back beginat cancel card changepass "
             "changetheme checked clear clone close compliant confirm contains createaccount "
             "curpass date defcolor delete delgrids download dwnfile dwnlist edit efillfields "
             "email empty enewpass epass eq ereq ereqs errmany error filecontains filter font "
             "fontbig "
             "fontdefault fontsize fontsmall great gridsetting hidden idaccount less login "
             "logout newgrid newgrids newitem newpass no notfound notfoundpage notfoundtext "
             "open or password person phone profile profilesettings qdelete qdeletelist "
             "recperpage repeatpass save searchcut searchmiddle searchplace searchstart selectitem "
             "shortno signin signup telegram themedark themelight themes turn turncols upload "
             "usersettings visible welcome withselected yes zero")},
  };
}

// The names of the file's entries as written ("@x" or "x"), each with its section heading.
std::vector<std::pair<std::string, std::string>> WrittenNames(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string heading;
  ForEachLine(text, [&](std::string_view line) {
    // Here each line starting with "#" is a heading, even one with a colon, which the loader would
    // take as an entry.
    if (line.starts_with('#')) {
      heading = std::string(line);
      return true;
    }
    auto colon = line.find(':');
    // The name is taken without trimming, so a blank before the colon in the built-in file would
    // make it differ from the lists.
    if (colon != std::string_view::npos) out.emplace_back(heading, line.substr(0, colon));
    return true;
  });
  return out;
}

TEST_F(LangTest, BuiltInRussianHasEveryEntryInItsSection) {
  ASSERT_TRUE(LangInit(EmbeddedTree(), kRussian));
  const Lng& ru = DefaultLang();
  EXPECT_EQ(ru.Code(), "ru");

  // The loaded language answers by name only; headings, order and the "@" signs are checked on the
  // raw text.
  auto text = EmbeddedTree().Read(kRussian);
  ASSERT_TRUE(text);
  // A byte order mark would become part of the first line, and the name written there would no
  // longer match.
  EXPECT_FALSE(text->starts_with("\xEF\xBB\xBF"));
  auto written = WrittenNames(*text);

  std::set<std::string> all_exported;
  std::set<std::string> all_server_only;
  for (const Section& section : BuiltInSections()) {
    SCOPED_TRACE(section.heading);
    for (bool server_only : {true, false}) {
      const auto& names = server_only ? section.server_only : section.exported;
      // In the file, in this section, in this order.
      std::vector<std::string> in_file;
      for (const auto& [heading, name] : written) {
        // An entry counts for this pass if its heading matches and its "@" agrees with the set
        // being checked: server-only first, then exported.
        if (heading == section.heading && name.starts_with('@') == server_only)
          in_file.push_back(server_only ? name.substr(1) : name);
      }
      // Comparing whole sequences catches a missing, extra, repeated or misplaced name at once.
      EXPECT_EQ(in_file, names);
      for (const std::string& name : names) {
        EXPECT_TRUE(ru.Is(name).second) << name;
        (server_only ? all_server_only : all_exported).insert(name);
      }
    }
  }
  // "users" is written twice, once in each set.
  EXPECT_EQ(written.size(), all_server_only.size() + all_exported.size())
      << "the file has entries that are not listed";

  // The export is exactly the entries written without "@".
  std::set<std::string> keys;
  // The object needs a name of its own: items() only refers to it, and a temporary would be gone
  // before the loop runs.
  const nlohmann::json exported = Exported(ru);
  for (const auto& [key, value] : exported.items()) {
    keys.insert(key);
    EXPECT_EQ(value, ru.Get(key));
  }
  EXPECT_EQ(keys, all_exported);
  for (const std::string& name : all_server_only) {
    // "users" is also written without "@", and that is enough to export it, so it is the one
    // server-only name that may appear among the keys.
    if (name != "users") {
      EXPECT_FALSE(keys.contains(name)) << name;
    }
  }
}

TEST_F(LangTest, BuiltInRussianTexts) {
  ASSERT_TRUE(LangInit(EmbeddedTree(), kRussian));
  // These are full texts, placeholders included, so a change of wording in the language file has
  // to be made here too.
  const std::vector<std::pair<std::string, std::string>> quoted = {
      {"appname", "Вельмора"},
      {"apptitle", "Вельмора - система управления службой поддержки клиентов"},
      {"sysinstall", "Установка системы"},
      {"sysinstallok", "Установка закончена успешно"},
      {"gethost", "Хост (по умолчанию, %s)"},
      {"getport", "Порт (по умолчанию, %s)"},
      {"getlogin", "Логин администратора (по умолчанию, %s)"},
      {"getpass", "Пароль (не менее 6 символов)"},
      {"getpassrep", "Повторите пароль"},
      {"internalerror", "Произошла системная ошибка. Информация отправлена разработчикам."},
      {"notfoundpage", "Страница не найдена"},
      {"signin", "Войти"},
      {"signup", "Зарегистрироваться"},
      {"ar0", "Нет доступа"},
      {"ar1", "Только чтение"},
      {"ar3", "Полный доступ"},
      {"admin", "Администрирование"},
      {"tickets", "Обращения"},
      {"erequest", "Ошибка в запросе [%s]"},
      {"notfoundrow", "Запись [id:%s] не найдена"},
      {"islockticket", "Это обращение уже взято в работу."},
      {"updticket",
       "История сообщений изменилась. Возможно, что ваш ответ потребует корректировки."},
      {"tikclose", "Тикет закрыт."},
      {"tikopen", "Тикет открыт."},
      {"ticket", "Обращение №%s"},
      {"notitle", "Без темы"},
      {"notext", "Без текста"},
      {"tgclose", "Ваше обращение закрыто. Вы можете задать новый вопрос."},
      {"opencmd", "Возьмите обращение в работу командой /open номер"},
      {"lockedticket", "Взят в работу"},
      {"tgbots", "Телеграм-боты поддержки"},
      {"ebot", "Ошибка подключения бота. Проверьте токен."},
      {"ecurpass", "Неверный текущий пароль"},
      {"waitanswer", "Ждут ответа"},
      {"telegrambots", "Телеграм боты"},
      {"system", "О программе"},
  };
  for (const auto& [name, expected] : quoted) EXPECT_EQ(DefaultLang().Get(name), expected) << name;

  // The order of the values is part of the text's contract: the row to delete, the table that
  // refers to it, the referring row.
  EXPECT_EQ(GetPars("elink", "5", "users", "7"),
            "Нельзя удалить запись [id:5]: на неё ссылается таблица users (запись [id:7])");
  EXPECT_THAT(GetPars("support"), HasSubstr("support@velmora.app"));
  EXPECT_THAT(GetPars("restorefix"), HasSubstr("support@velmora.app"));

  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so month 11 is December and the date reads
  // 14.12.2026.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  char date[32];
  // GetPars gets no values and so leaves the date pattern whole for strftime. The result n is the
  // length without the closing zero, which is what the string below is built from.
  std::size_t n = std::strftime(date, sizeof date, GetPars("dateformat").c_str(), &tm);
  EXPECT_EQ(std::string(date, n), "14.12.2026");
}

TEST_F(LangTest, BuiltInRussianPlaceholdersAreOnlyTextsAndNumbers) {
  auto text = EmbeddedTree().Read(kRussian);
  ASSERT_TRUE(text);
  ForEachLine(*text, [](std::string_view line) {
    // This entry holds a strftime pattern, whose letters are not placeholders. Returning true goes
    // on to the next line.
    if (line.starts_with("@dateformat:")) return true;
    // The search resumes one character after each sign, so a doubled "%%" fails as well: the first
    // sign is followed by neither s nor d. The size check comes first, so a "%" at the end of a
    // line is reported without reading past it.
    for (auto pct = line.find('%'); pct != std::string_view::npos; pct = line.find('%', pct + 1)) {
      EXPECT_TRUE(pct + 1 < line.size() && (line[pct + 1] == 's' || line[pct + 1] == 'd')) << line;
    }
    return true;
  });
}

}  // namespace
}  // namespace velmora::core
