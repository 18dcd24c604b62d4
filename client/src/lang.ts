// The language export of the page (the global `lng`) and look-ups in it.

/** Texts by entry name, as the server exports them. */
export type Lng = Record<string, string>;

let current: Lng = {};

// Texts only the client shows: sign-in outcomes, the welcome guidance, the profile's notes and its
// own captions. The server's export wins where it has the same name.
const own: Lng = {
  errlogin: "Неверный логин или пароль",
  errws: "Не найден аккаунт с указанным ID компании",
  errauth: "Ошибка аутентификации. Обратитесь в службу поддержки.",
  errsystem: "Произошла системная ошибка. Обратитесь в службу поддержки: support@velmora.app",
  enterlogin: "Введите логин",
  enterpassword: "Введите пароль",
  enterws: "Введите ID компании",
  showpassword: "Показать пароль",
  capslock: "Включён Caps Lock",
  signingin: "Вход…",
  sessionended: "Сеанс завершён, войдите снова",
  menu: "Меню",
  notready: "Этот раздел появится в одной из следующих версий.",
  saved: "Сохранено",
  telegramnote: "Имя пользователя в Телеграме: по нему бот уведомлений узнаёт вас.",
  passnote: "Не менее 6 символов.",
  passchanged: "Пароль изменён. Входите с новым паролем.",
  passnotchanged: "Пароль не изменён: сервер не принял смену. Действует прежний пароль.",
  welcometext:
    "Вельмора собирает обращения клиентов с веб-форм и из Телеграма в одну очередь. " +
    "С чего начать работу:",
  welcomenone:
    "Ваша учётная запись пока не открывает ни одного раздела. " +
    "Попросите администратора дать вашей группе доступ к обращениям.",
  welcomeaccounts:
    "Добавьте операторов и группы с правами доступа: кто отвечает на обращения, кто управляет системой.",
  welcomeforms:
    "Создайте веб-форму и разместите ссылку на неё на сайте: клиенты будут писать через неё.",
  welcometelegram:
    "Подключите Телеграм-бота, чтобы принимать обращения в мессенджере и получать уведомления.",
  welcometickets:
    "Отвечайте на обращения: новые ждут ответа, взятые в работу видны всей команде.",
  // The ticket screens.
  notitle: "Без темы",
  answertitle: "Ответ",
  messagetitle: "Сообщение",
  attachtitle: "Прикрепите файлы",
  maxfiles: "Можно прикрепить не более 5 файлов",
  uploading: "Отправка файлов",
  customer: "Клиент",
  operator: "Оператор",
  notickets: "Обращений нет",
  ticketstate: "Состояние обращения",
  messages: "Сообщения",
  hotkeysend: "Ctrl+Enter — отправить",
  qdiscard: "Отменить изменения?",
  // Refusals of the users' saving, kept on the server; the card shows them at their fields.
  errexistlogin: "Логин %s уже существует",
  errpass: "Укажите начальный пароль для пользователя",
  // Notices of the support team and forms screens.
  useradded: "Оператор %s добавлен",
  userchanged: "Оператор %s сохранён",
  userdeleted: "Оператор %s удалён",
  usersdeleted: "Удалено операторов: %d",
  groupadded: "Группа %s добавлена",
  groupchanged: "Группа %s сохранена",
  groupdeleted: "Группа %s удалена",
  groupsdeleted: "Удалено групп: %d",
  formadded: "Форма %s добавлена",
  formchanged: "Форма %s сохранена",
  formdeleted: "Форма %s удалена",
  formsdeleted: "Удалено форм: %d",
  // The forms screen.
  formaddresses: "Публичные адреса форм",
  formcard: "Форма",
  openform: "Открыть форму",
  copyaddress: "Копировать адрес",
  copied: "Адрес скопирован",
  copyfail: "Не удалось скопировать адрес: браузер не дал доступа к буферу обмена.",
  // The customer's pages.
  subject: "Тема",
  filesnote: "Можно приложить до %d файлов, например снимки экрана.",
  historyfail: "Не удалось загрузить список ваших обращений:",
  ticketno: "Обращение №",
  toanswer: "К ответу",
  ticketclosed: "Обращение закрыто. Если вопрос остался, напишите нам новое обращение.",
};

/** Makes the given export the one `text` reads (every component start passes its `lng`). */
export function setLng(lng: Lng | undefined): void {
  if (lng && typeof lng === "object") current = lng;
}

/** The text of an entry; the entry name itself when nobody has it, as on the server. */
export function text(name: string): string {
  const value = current[name] ?? own[name];
  return typeof value === "string" ? value : name;
}

/** The text of an entry the page's export carries, or "" when the server sent none. */
export function exported(name: string): string {
  const value = current[name];
  return typeof value === "string" ? value : "";
}
