// The Russian messages made from printf formats (see ttext.h).  A message
// is added by wrapping its English literal in ttext_tr where the code
// makes it, and its Russian here under the same English, character for
// character.  The tests check that every wrapped literal has an entry and
// that both keep the same conversions in the same order.  A phrase that
// follows a file's name ("is a WAV file ...") takes "—" where the English
// has "is", so that "six.wav — файл WAV ..." reads as a sentence.
#include <cstring>
#include <iterator>

#include "app/core/zintra_text_msgs.h"
#include "engine/runtime/tconfig.h"

namespace {

// Supplies the Russian wording for messages made from printf formats and decides whether it is in
// use. The private array pairs each English literal with its Russian text, zintra_msgs_ru
// publishes that array with its length, and zintra_text_msgs_apply passes the table or null to
// ttext_install, depending on the runtime's language. The array is constexpr, so it is ready
// before any code runs and is never released. Many Russian texts put the number after a colon, as
// in "строк: %d", because a Russian noun changes its ending with the number before it; keep that
// form when adding entries with counts.
constexpr ttext_pair k_ru[] = {
    // A Sampler's load (tembra_sampler_load.cpp).
    {"The file", "Файл"},
    {"%s is a damaged %s file that can't be read", "%s — повреждённый файл %s, его нельзя прочесть"},
    {"%s has %d channels; a Sampler takes 1 or 2", "%s: каналов — %d, а сэмплер принимает только 1 или 2"},
    {"%s has samples a Sampler can't take", "%s: сэмплер не может принять такие отсчёты"},
    {"%s %s at its start; nothing was loaded", "%s в самом начале %s; ничего не загружено"},
    {"%s %s after %u frames (%.2f s); only the part before the change was loaded",
     "%s %s на кадре %u (%.2f с); загружена только часть до изменения"},
    {"%s loading error: %s", "Ошибка загрузки %s: %s"},
    {"the picture is too large for a sample", "картинка слишком велика для сэмпла"},
    {"%s picture loaded in part: %s", "Картинка %s загружена частично: %s"},

    // Where a stream changes part way (sound_codec.cpp).
    {"changes from %d Hz to %d Hz", "меняет частоту с %d Гц на %d Гц"},
    {"changes from 1 channel to %d", "меняет число каналов с 1 на %d"},
    {"changes from %d channels to %d", "меняет число каналов с %d на %d"},
    {"changes its sample width to %d bits", "меняет разрядность отсчётов на %d бит"},
    {"changes its format", "меняет формат"},

    // The sound decoders' refusals.
    {"is a damaged FLAC file: its metadata can't be read", "— повреждённый файл FLAC: его метаданные не читаются"},
    {"is a damaged FLAC file: its STREAMINFO gives no usable format",
     "— повреждённый файл FLAC: в его STREAMINFO нет пригодного формата"},
    {"is a WAV file whose format chunk is damaged (%llu bytes long)",
     "— файл WAV с повреждённым блоком формата (размер в байтах: %llu)"},
    {"is a WAV file of %s data; only PCM and floating-point WAV files are read",
     "— файл WAV с данными %s; читаются только файлы WAV в PCM и с плавающей точкой"},
    {"is a WAV file of an encoding that is not read (format 0x%04X); only PCM and floating-point WAV files are read",
     "— файл WAV в нечитаемой кодировке (формат 0x%04X); читаются только файлы WAV в PCM и с плавающей точкой"},
    {"is a WAV file of %u-bit samples; samples of 8, 16, 24, 32 or 64 bits are read",
     "— файл WAV с %u-битными отсчётами; читаются отсчёты в 8, 16, 24, 32 или 64 бита"},
    {"is a WAV file of %u-bit floating-point samples; 32 and 64 bits are read",
     "— файл WAV с %u-битными отсчётами с плавающей точкой; читаются 32 и 64 бита"},
    {"is a WAV file of 64-bit integer samples; integers of up to 32 bits are read",
     "— файл WAV с 64-битными целыми отсчётами; читаются целые не длиннее 32 бит"},
    {"is a WAV file with no channels", "— файл WAV без каналов"},
    {"is a WAV file without sound data (no 'data' chunk)", "— файл WAV без звуковых данных (нет блока 'data')"},
    {"is a WAV file without its sample format (no 'fmt ' chunk)",
     "— файл WAV без формата отсчётов (нет блока 'fmt ')"},
    {"is a damaged Ogg Vorbis file: its headers can't be read",
     "— повреждённый файл Ogg Vorbis: его заголовки не читаются"},
    {"is an Ogg file of %s audio; only Ogg Vorbis is read", "— файл Ogg со звуком %s; читается только Ogg Vorbis"},
    {"is an Ogg file of %s video; only Ogg Vorbis is read", "— файл Ogg с видео %s; читается только Ogg Vorbis"},
    {"is an Ogg file of no Vorbis stream; only Ogg Vorbis is read",
     "— файл Ogg без потока Vorbis; читается только Ogg Vorbis"},
    {"is MPEG audio of Layer %d; only Layer III (MP3) is read",
     "— звук MPEG Layer %d; читается только Layer III (MP3)"},
    {"holds no MP3 frames that can be read", "не содержит читаемых кадров MP3"},
    {"is an AIFF-C file of %s data; only uncompressed AIFF files are read",
     "— файл AIFF-C с данными %s; читаются только несжатые файлы AIFF"},
    {"is an AIFF-C file compressed as '%s'; only uncompressed AIFF files are read",
     "— файл AIFF-C, сжатый как '%s'; читаются только несжатые файлы AIFF"},
    {"is an AIFF file of %u-bit samples; samples of 8, 16, 24, 32 or 64 bits are read",
     "— файл AIFF с %u-битными отсчётами; читаются отсчёты в 8, 16, 24, 32 или 64 бита"},
    {"is an AIFF file with no usable sample rate", "— файл AIFF без пригодной частоты дискретизации"},
    {"is an AIFF file with no channels", "— файл AIFF без каналов"},
    {"is an AIFF file of 64-bit integer samples; integers of up to 32 bits are read",
     "— файл AIFF с 64-битными целыми отсчётами; читаются целые не длиннее 32 бит"},
    {"is an AIFF file without sound data (no 'SSND' chunk)", "— файл AIFF без звуковых данных (нет блока 'SSND')"},

    // Why a picture does not load (png.cpp, jpeg_decoder.cpp): what follows
    // "Ошибка загрузки PNG: ".
    {"the file can't be opened", "файл не открывается"},
    {"the file cannot be opened", "файл не открывается"},
    {"the file cannot be read", "файл не читается"},
    {"the file is damaged", "файл повреждён"},
    {"the file is damaged (%s)", "файл повреждён (%s)"},
    {"there is not enough memory", "не хватает памяти"},
    {"no such pixel format", "нет такого формата пикселей"},
    {"the picture is too large", "картинка слишком велика"},
    {"its channels are %d bits deep; pictures of 8 bits per channel are read",
     "бит на канал: %d; читаются картинки с 8 битами на канал"},
    {"a Huffman table is damaged", "повреждена таблица Хаффмана"},
    {"a quantisation table is damaged", "повреждена таблица квантования"},
    {"its samples are not 8 bits deep (12-bit pictures are not supported)",
     "глубина отсчётов не 8 бит (12-битные картинки не поддерживаются)"},
    {"its height is 0 or above 16384 pixels", "высота равна 0 или больше 16384 пикселей"},
    {"its width is 0 or above 16384 pixels", "ширина равна 0 или больше 16384 пикселей"},
    {"only gray and three-component colour pictures are supported (not CMYK)",
     "поддерживаются только серые и трёхкомпонентные цветные картинки (не CMYK)"},
    {"a header segment is damaged", "повреждён сегмент заголовка"},
    {"arithmetic coding is not supported", "арифметическое кодирование не поддерживается"},
    {"a marker stands where it does not belong (a damaged file)", "маркер стоит не на своём месте (файл повреждён)"},
    {"it is not a JPEG picture (no start of image)", "это не картинка JPEG (нет начала изображения)"},
    {"lossless and hierarchical pictures are not supported",
     "картинки без потерь и иерархические картинки не поддерживаются"},
    {"a scan uses a quantisation table that is not defined", "скан ссылается на неопределённую таблицу квантования"},
    {"a scan uses a Huffman table that is not defined", "скан ссылается на неопределённую таблицу Хаффмана"},
    {"its colour sampling is not supported", "цветовая субдискретизация картинки не поддерживается"},
    {"the picture data is damaged", "данные картинки повреждены"},
    {"the picture data is damaged (a restart marker is missing)",
     "данные картинки повреждены (нет маркера перезапуска)"},
    {"a progressive scan is damaged", "повреждён прогрессивный скан"},
    {"the file ends before the picture does", "файл заканчивается раньше картинки"},
    {"the file holds far too little data for the picture it claims (cut short or damaged)",
     "в файле слишком мало данных для заявленной картинки (он обрезан или повреждён)"},
    {"the file ends before the picture's first row", "файл заканчивается до первой строки картинки"},
    {"the file is cut short: it ends after %d of the picture's %d rows",
     "файл обрезан: строк в нём %d, а в картинке %d"},
    {"the file is cut short: the picture lacks detail or parts",
     "файл обрезан: в картинке не хватает деталей или частей"},
    {"the file is cut short: the end of the picture is flat gray", "файл обрезан: конец картинки залит серым"},

    // The export's results, the restart's and the previous session's
    // failures, a module's save error, the titles of a curve's raw file
    // (zintra_export.cpp, zintra_export_dlg.cpp, zintra_restart.cpp,
    // zintra_app.cpp, tembra_sampler.cpp, tembra_metamodule.cpp, the curve
    // editors of app/module_windows).
    {"Export finished", "Экспорт завершён"},
    {"Not enough memory for the render buffer", "Не хватает памяти для буфера рендеринга"},
    {"Not enough memory for the encoders", "Не хватает памяти для кодировщиков"},
    {"The selected module is not in use or is muted", "Выбранный модуль не используется или заглушён"},
    {"The export thread could not be started", "Не удалось запустить поток экспорта"},
    {"A file could not be written", "Не удалось записать файл"},
    {"The export was stopped; nothing was written", "Экспорт остановлен; ничего не записано"},
    {"Too long for WAV: a WAV file holds at most 4 GiB of sound (its sizes are 32-bit); FLAC holds it",
     "Слишком длинно для WAV: файл WAV вмещает не больше 4 ГиБ звука (его размеры 32-битные); FLAC вместит"},
    {"Too long: an export holds at most 2^31-1 frames", "Слишком длинно: экспорт вмещает не больше 2^31-1 кадров"},
    {"Bad export settings", "Неверные настройки экспорта"},
    {"%lld h %lld min", "%lld ч %lld мин"},
    {"Too long: the song lasts %s; an export holds at most %s (2^31-1 frames at %d Hz)",
     "Слишком длинно: песня длится %s, а экспорт вмещает не больше %s (2^31-1 кадров при %d Гц)"},
    {"The export test failed:", "Тест экспорта не удался:"},
    {"Export test: stopped after %.2f s; nothing was written.",
     "Тест экспорта: остановлен через %.2f с; ничего не записано."},
    {"Export test: the song (%.2f s) was rendered in %.2f s (%.0f times real time); nothing was written.",
     "Тест экспорта: песня (%.2f с) отрендерена за %.2f с (быстрее реального времени в %.0f раз); ничего не "
     "записано."},
    {"unknown cause", "причина неизвестна"},
    {"The previous session could not be loaded: %s.", "Не удалось загрузить предыдущую сессию: %s."},
    {"Its file stays where it was.", "Её файл остался на месте."},
    {"It is kept as %s.", "Она сохранена как %s."},
    {"A new project starts.", "Начинается новый проект."},
    {"The folder for the session and the clipboards ($XDG_STATE_HOME/zintra or ~/.local/state/zintra) can't be "
     "made.\nUntil it can, they are kept in %s, which is emptied when you log out.",
     "Не удаётся создать папку для сессии и буферов обмена ($XDG_STATE_HOME/zintra или ~/.local/state/zintra).\n"
     "Пока её нет, они хранятся в %s, а эта папка очищается при выходе из системы."},
    {"The folder for the session and the clipboards ($XDG_STATE_HOME/zintra or ~/.local/state/zintra) can't be "
     "made, nor the temporary folder.",
     "Не удаётся создать ни папку для сессии и буферов обмена ($XDG_STATE_HOME/zintra или "
     "~/.local/state/zintra), ни временную папку."},
    {"too many files are open", "открыто слишком много файлов"},
    {"the project could not be written", "проект не удалось записать"},
    {"Can't restart", "Не удаётся перезапустить"},
    {"The project could not be kept for the restart: %s.\nNothing was restarted; save your work before you try "
     "again.",
     "Проект не удалось сохранить для перезапуска: %s.\nНичего не перезапущено; сохраните работу, прежде чем "
     "пробовать снова."},
    {"- the undo history (not enough memory to keep it)\n",
     "- историю отмен (не хватает памяти, чтобы её сохранить)\n"},
    {"A restart now loses:", "Перезапуск сейчас потеряет:"},
    {"Restart anyway?", "Всё равно перезапустить?"},
    {"- the recording the Sampler \"%s\" is making\n", "- запись, которую делает сэмплер «%s»\n"},
    {"The project could not come back after the restart", "Проект не вернулся после перезапуска"},
    {"The undo history did not come back after the restart", "История отмен не вернулась после перезапуска"},
    {"not enough memory", "не хватает памяти"},
    {"Sampler %x effect save error %d", "Сэмплер %x: ошибка сохранения эффекта %d"},
    {"MetaModule %x save error %d", "MetaModule %x: ошибка сохранения %d"},
    {"%s (%d x 16bit unsigned int)", "%s (%d x 16 бит без знака)"},
    {"%s (%d x 8bit unsigned int)", "%s (%d x 8 бит без знака)"},
    // A song's load: what a damaged song lost (zintra_xm.cpp, the MIDI
    // import, zintra_projfile.cpp), why one is refused (zintra_blocks.cpp),
    // and the box that says so (zintra_proj.cpp).
    {"%s is damaged:%s%s", "%s — файл повреждён:%s%s"},
    {"%s; nothing that sounds was kept", "%s; не сохранилось ничего, что звучит"},
    {"what was kept joined the project", "уцелевшее добавлено в проект"},
    {"what was kept is open", "уцелевшее открыто"},
    {"the song", "Песня"},
    {"not enough memory for a second project", "не хватает памяти для второго проекта"},
    {"not enough memory for block %s", "не хватает памяти для блока %s"},
    {"not a project or song", "это не проект и не песня"},
    {"the file is empty", "файл пуст"},
    {"a MIDI file whose header is damaged", "файл MIDI с повреждённым заголовком"},
    {"cut short in block %s", "файл обрезан в блоке %s"},
    {"cut short after block %s", "файл обрезан после блока %s"},
    {"(none)", "(нет)"},
    {"cut short in a pattern, after its block %s", "файл обрезан внутри паттерна, после его блока %s"},
    {"cut short in a module, after its block %s", "файл обрезан внутри модуля, после его блока %s"},
    {"%s (and %d more likewise)", "%s (и ещё подобных: %d)"},
    {"pattern %d is damaged (%s); it was left out", "паттерн %d повреждён (%s); он пропущен"},
    {"%d tracks, where a pattern has 1 to %d", "дорожек: %d, а в паттерне их от 1 до %d"},
    {"%d lines, where a pattern has 1 to %d", "строк: %d, а в паттерне их от 1 до %d"},
    {"its notes are missing", "нет его нот"},
    {"its notes fill %llu of its %d lines", "его ноты заполняют строк: %llu из %d"},
    {"its icon is missing", "нет его значка"},
    {"pattern %d is a copy of a pattern the file does not hold; it was left out",
     "паттерн %d — копия паттерна, которого нет в файле; он пропущен"},
    {"module %d (%s) is of a type this version does not know (\"%s\"); it is kept, silent",
     "модуль %d (%s) — неизвестного этой версии типа («%s»); он сохранён, но молчит"},
    {"pattern %d starts at line %d and would end past the last line a song reaches (%d); it was moved to line %d",
     "паттерн %d начинается на строке %d и закончился бы после последней строки песни (%d); он перенесён на строку %d"},
    {"pattern %d starts at line %d and ends before the song's first line; it is never heard",
     "паттерн %d начинается на строке %d и заканчивается до первой строки песни; он никогда не звучит"},
    {"the file is cut short in its header (%u of 64 bytes)", "файл обрезан в заголовке (байт: %u из 64)"},
    {"its header is damaged (a header of %u bytes)", "его заголовок повреждён (размер заголовка в байтах: %u)"},
    {"the song length %u is past the %u orders the header holds (cut to them)",
     "длина песни %u больше числа позиций в заголовке (%u), она урезана до них"},
    {"the packed data of pattern %d fills %d of its %d rows of %d channels",
     "упакованные данные паттерна %d заполняют строк: %d из %d (каналов: %d)"},
    {"the packed data of pattern %d runs %lld bytes past its %d rows of %d channels",
     "упакованные данные паттерна %d выходят на %lld байт за его строки (строк: %d, каналов: %d)"},
    {"the song has no pattern", "в песне нет ни одного паттерна"},
    {"the file is cut short before its first pattern", "файл обрезан до первого паттерна"},
    {"the file is cut short in the samples of instrument %d: %d of %d patterns and %d of %d instruments kept, that one "
     "in part",
     "файл обрезан в сэмплах инструмента %d: сохранено паттернов: %d из %d, инструментов: %d из %d, последний — "
     "частично"},
    {"the file is cut short: %d of %d patterns and %d of %d instruments kept",
     "файл обрезан: сохранено паттернов: %d из %d, инструментов: %d из %d"},
    {"instrument %d is damaged: %d of %d instruments kept",
     "инструмент %d повреждён: сохранено инструментов: %d из %d"},
    {"the file is cut short before its patterns (%lld bytes)", "файл обрезан до паттернов (байт: %lld)"},
    {"the file is cut short in its patterns (%lld of %lld bytes): no sample kept",
     "файл обрезан в паттернах (байт: %lld из %lld): сэмплы не сохранились"},
    {"the file is cut short in its samples (%lld of %lld bytes): %d of %d samples kept%s",
     "файл обрезан в сэмплах (байт: %lld из %lld): сохранено сэмплов: %d из %d%s"},
    {", the last in part", ", последний — частично"},
    {"the file is cut short in track %d of %d (%s of %s bytes)", "файл обрезан на дорожке %d из %d (байт: %s из %s)"},
    {"the file is cut short in track %d (%s of %s bytes)", "файл обрезан на дорожке %d (байт: %s из %s)"},
    {"the file is cut short: %d of %d tracks read", "файл обрезан: прочитано дорожек: %d из %d"},
    {"%s at byte %s is cut by the track's end", "%s на байте %s обрезано концом дорожки"},
    {"%s at byte %s runs past the track's end (it gives %s bytes, %s are left)",
     "%s на байте %s выходит за конец дорожки (его длина в байтах: %s, а осталось: %s)"},
    {"a text event", "текстовое событие"},
    {"a meta event", "метасобытие"},
    {"a system-exclusive message", "системное эксклюзивное сообщение"},
    {"a system message", "системное сообщение"},
    {"an event at byte %s is cut by the track's end", "событие на байте %s обрезано концом дорожки"},
    {"a delta time at byte %s is longer than four bytes", "интервал времени на байте %s длиннее четырёх байт"},
    {"in track %d, %s; the track is read up to it", "на дорожке %d: %s; дорожка прочитана до этого места"},
};

}  // namespace

// The length is taken from the array itself, so a pair added to k_ru or removed from it needs no
// second edit here. The table holds a pointer to k_ru, not a copy, which is sound because k_ru has
// static storage and lives as long as the program. This object must stay outside the unnamed
// namespace, and the header with its extern declaration must stay included above: a const object
// at namespace scope is otherwise local to its file, and other files that name it would not link.
const ttext_table zintra_msgs_ru = {k_ru, std::size(k_ru)};

// Works out one yes-or-no answer and passes on either the Russian table or null, so the outcome
// depends only on the argument and the language at the moment of the call. It keeps no state here
// and can be called again when either of them changes. With "ru_RU" and false it installs the
// Russian table; with "ru_RU" and true, or with "en_US" and false, it passes null and the English
// literals stand.
void zintra_text_msgs_apply(bool english_only) {
    // The language is read anew on each call and not kept, so a later call sees a language changed
    // in between. The string is only looked at within this function and is not freed here. A null
    // answer is allowed for and counts as not Russian.
    const char* lang = tlocale_get_lang();
    // The order of the tests matters: english_only overrules the language, and the null test must
    // come before strstr, which has undefined behaviour on a null string. The search is for a
    // substring, so "ru_RU" and "ru_RU.UTF-8" both match, as does a longer string with "ru_"
    // further in. It is case-sensitive and needs the underscore, so a name that merely contains
    // the letters "ru", such as "ru" alone, does not match. The pointer strstr returns becomes the
    // bool: found is true, null is false.
    const bool russian = !english_only && lang && std::strstr(lang, "ru_");
    // The call is made in both cases, not only for Russian, so that going back to English passes
    // null in place of a table installed earlier; skipping it would leave the Russian texts in
    // use. The address handed over is that of a static object, so it stays valid after this
    // function returns.
    ttext_install(russian ? &zintra_msgs_ru : nullptr);
}
