// The engine's numbered text table.  A ";" separates a dialog's buttons, a
// leading "!" makes a message an alert and a "\n" separates menu items or
// message lines; the Russian rows keep them in the same places.

#include "engine/controls/wm_text.h"

#include <cstring>

#include "engine/runtime/tconfig.h"

namespace {

constexpr const char* k_english[WM_TEXT_COUNT] = {
    "OK",
    "OK;Cancel",
    "Cancel",
    "Yes;No",
    "Yes",
    "YES",
    "No",
    "NO",
    "ON",
    "OFF",
    "Close",  // 10
    "Reset",
    "Reset all",
    "Load",
    "Save",
    "Info",
    "Auto",
    "Find",
    "Edit",
    "New",
    "Delete",  // 20
    "DELETE",
    "Rename",
    "RENAME FILE",
    "RENAME DIRECTORY",
    "Cut",
    "Cut",
    "Copy",
    "Copy",
    "Copy all",
    "Paste",  // 30
    "Paste",
    "Create directory",
    "DELETE DIRECTORY",
    "Delete current directory",
    "DELETE CURRENT DIRECTORY",
    "RECURSIVELY",
    "Are you sure you want to perform the following operation?",
    "Error",
    "not found",
    "Log",  // 40
    "Save log",
    "Send log",
    "System export",
    "Open in...",
    "System import",
    "Select file to export",
    "Apply",
    "Apply",
    "ms",
    "s",  // 50
    "m",
    "min",
    "h",
    "Hz",
    "Inch",
    "dB",
    "bit",
    "bytes",
    "Preferences",
    "!Some preferences changed.\nYou must restart the program to apply these changes.\nRestart now?",  // 60
    "Interface",
    "Audio",
    "Video",
    "Camera",
    "Back",
    "Front",
    "Max FPS",
    "Rotation",
    "Rotation (counterclockwise)",
    "Camera rotation",  // 70
    "Cam rotation (counterclockwise)",
    "Camera mode",
    "Double click",
    "Control type",
    "Fingers",
    "Pen or Mouse",
    "Zoom buttons",
    "Zoom buttons",
    "Text keyboard",
    "Hide system bars",  // 80
    "Low resolution",
    ("The screen resolution has been changed. To apply the new settings, you need to restart the "
     "application (force quit and reopen)"),
    "Window parameters",
    "Default window width:",
    "Default window height:",
    "Fullscreen",
    "Select a color theme",
    "Set UI scale",
    "Shortcuts",
    "Shortcuts",  // 90
    "Scale",
    "Color theme",
    "!You must restart the program to see the new color theme.\nRestart now?",
    "Fonts",
    "Middle mono (pat.editor)",
    "Big (main)",
    "Small (controllers)",
    "High resolution fonts",
    "Fractional font scaling",
    "Language",  // 100
    "Driver",
    "Output",
    "Input",
    "Buffer",
    "Sample rate",
    "Device",
    "Input device",
    "Audio buffer size",
    "ASIO options",
    "First output channel:",  // 110
    "First input channel:",
    "Options",
    "Additional options",
    "Add. ASIO options",
    "Minimize system signal processing",
    "Current driver",
    "Current sample rate",
    "Current latency",
    "Action:",
    "Shortcuts (kbd+MIDI):",  // 120
    "Shortcut",
    "Reset to defaults",
    "Enter the shortcut",
    "Auto scale",
    "PPI (Pixels Per Inch)",
    "Button scale (norm.=256)",
    "Font scale (norm.=256)",
    "Button",
    "Red",
    "Green",  // 130
    "Blue",
    "Hide recent files",
    "Show hidden files",
    "OFF\nON",
    "Auto\nON\nOFF",
    "Auto\nYES\nNO",
    "Auto\nFingers\nPen or Mouse",
    "Name:",
    "Path:",
    "Recent:",  // 140
    "!Please enter the file name",
    "!The file is empty or does not exist",
    "Overwrite",
    "Auto\nMedium monospace\nBig\nSmall",  // 144
};

// Id 0 has no Russian row of its own: "OK" reads the same.
constexpr const char* k_russian[WM_TEXT_COUNT] = {
    nullptr,
    "OK;Отмена",
    "Отмена",
    "Да;Нет",
    "Да",
    "ДА",
    "Нет",
    "НЕТ",
    "ВКЛ",
    "ВЫКЛ",
    "Закрыть",  // 10
    "Сброс",
    "Сбросить всё",
    "Загрузить",
    "Сохранить",
    "Инфо",
    "Авто",
    "Найти",
    "Правка",
    "Новый",
    "Удалить",  // 20
    "УДАЛИТЬ",
    "Переименовать",
    "ПЕРЕИМЕНОВАТЬ ФАЙЛ",
    "ПЕРЕИМЕНОВАТЬ ДИРЕКТОРИЮ",
    "Вырезать",
    "Вырез.",
    "Скопировать",
    "Скопир.",
    "Скопировать всё",
    "Вставить",  // 30
    "Встав.",
    "Создать директорию",
    "УДАЛИТЬ ДИРЕКТРИЮ",
    "Удалить текущую директорию",
    "УДАЛИТЬ ТЕКУЩУЮ ДИРЕКТРИЮ",
    "РЕКУРСИВНО",
    "Вы уверены, что хотите выполнить следующую операцию?",
    "Ошибка",
    "не найдено",
    "Журнал",  // 40
    "Сохранить журнал",
    "Отправить журнал",
    "Системный экспорт",
    "Открыть в...",
    "Системный импорт",
    "Выберите файл для экспорта",
    "Применить",
    "Примен.",
    "мс",
    "с",  // 50
    "м",
    "мин",
    "ч",
    "Гц",
    "Дюйм",
    "дБ",
    "бит",
    "байт",
    "Настройки",
    "!Настройки были изменены.\nНужно перезапустить программу для активации новых настроек.\n"
    "Перезапустить сейчас?",  // 60
    "Интерфейс",
    "Звук",
    "Видео",
    "Камера",
    "Задняя",
    "Передняя",
    "Макс. FPS",
    "Поворот",
    "Поворот (против часовой стрелки)",
    "Поворот камеры",  // 70
    "Поворот камеры (против час. стрелки)",
    "Режим камеры",
    "Двойной щелчок",
    "Тип управления",
    "пальцами",
    "пером или мышкой",
    "Кнопки масштаб.",
    "Кнопки масштабирования",
    "Текстовая клавиатура",
    "Скрыть системные панели",  // 80
    "Низкое разрешение",
    "Разрешение экрана изменено. Чтобы применить новые настройки, нужно перезапустить приложение "
    "(закрыть его принудительно и открыть снова)",
    "Параметры окна",
    "Ширина окна по умолчанию:",
    "Высота окна по умолчанию:",
    "Полный экран",
    "Выберите цветовую тему",
    "Задать масштаб интерфейса",
    "Сочетания клавиш",
    "Горячие клавиши",  // 90
    "Масштаб",
    "Цветовая тема",
    "!Чтобы увидеть новые цвета, нужно перезапустить программу.\nПерезапустить сейчас?",
    "Шрифты",
    "Средний моноширинный (редактор паттернов)",
    "Большой (основной)",
    "Маленький (контроллеры)",
    "Шрифты высокого разрешения",
    "Дробное масштабирование шрифтов",
    "Язык",  // 100
    "Драйвер",
    "Выход",
    "Вход",
    "Буфер",
    "Частота дискретизации",
    "Устройство",
    "Устройство ввода",
    "Размер звукового буфера",
    "Параметры ASIO",
    "Первый канал выхода:",  // 110
    "Первый канал входа:",
    "Параметры",
    "Дополнительные параметры",
    "Доп. параметры ASIO",
    "Свести к минимуму системную обработку сигнала",
    "Текущий драйвер",
    "Текущая частота дискретизации",
    "Текущая задержка",
    "Действие:",
    "Сочетания (клав.+MIDI):",  // 120
    "Сочетание",
    "Сбросить",
    "Нажмите что-нибудь",
    "Автомасштаб",
    "PPI (точек на дюйм)",
    "Масштаб кнопок (норм.=256)",
    "Масштаб шрифта (норм.=256)",
    "Кнопка",
    "Красный",
    "Зелёный",  // 130
    "Синий",
    "Скрыть недавние файлы",
    "Показывать скрытые файлы",
    "Выкл\nВкл",
    "Авто\nВкл\nВыкл",
    "Авто\nДа\nНет",
    "Авто\nПальцами\nПером или мышкой",
    "Имя:",
    "Путь:",
    "Недавние:",  // 140
    "!Введите имя файла",
    "!Файл пустой или не существует",
    "Перезаписать",
    "Авто\nСредний моноширинный\nБольшой\nМаленький",  // 144
};

}  // namespace

const char* wm_get_text_lang(int id, bool russian) {
    if (id < 0 || id >= WM_TEXT_COUNT) return nullptr;
    if (russian && k_russian[id]) return k_russian[id];
    return k_english[id];
}

const char* wm_get_text(int id) {
    const char* lang = tlocale_get_lang();
    return wm_get_text_lang(id, lang && std::strstr(lang, "ru_"));
}

