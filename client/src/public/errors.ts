// What a customer reads when something fails: the server's fixed English refusals and the
// browser's network failures in plain Russian; every other text (the server's own Russian
// messages) as it came.

const known: Array<[RegExp, string]> = [
  [/^empty topic$/, "Напишите текст сообщения."],
  [/^Not found$/, "Обращение не найдено. Проверьте адрес страницы."],
  [/^Forbidden$/, "Файл недоступен."],
  [/^(Failed to fetch|network error|NetworkError.*|Load failed|aborted)$/i,
    "Нет связи с сервером. Проверьте подключение к интернету и попробуйте ещё раз."],
  [/^413\b/, "Файлы слишком большие: уменьшите их или отправьте по частям."],
  [/^(5\d\d)\b/, "Сервер временно не отвечает. Попробуйте ещё раз через несколько минут."],
];

/** The text a customer is shown for a failure. */
export function customerText(message: string): string {
  for (const [pattern, text] of known) if (pattern.test(message.trim())) return text;
  return message;
}
