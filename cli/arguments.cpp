#include "arguments.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace {

struct TCommandWord {
    TCliCommand Command;
    // The options it takes, without their values.
    std::set<std::string> Options;
    bool TakesFiles;
};

const std::map<std::string, TCommandWord>& CommandWords() {
    static const std::map<std::string, TCommandWord> words = {
        {"encrypt",
         {TCliCommand::Encrypt,
          {"--password-file", "--allow-empty-password", "--recursive", "--jobs", "--files-from",
           "--null", "--no-kind-check"},
          true}},
        {"decrypt",
         {TCliCommand::Decrypt,
          {"--password-file", "--allow-empty-password", "--recursive", "--jobs", "--files-from",
           "--null", "--no-kind-check"},
          true}},
        {"hash",
         {TCliCommand::Hash,
          {"--base64", "--window", "--tag", "--recursive", "--jobs", "--files-from", "--null"},
          true}},
        {"check",
         {TCliCommand::Check,
          {"--quiet", "--status", "--warn", "--ignore-missing", "--strict", "--jobs"},
          true}},
        {"probe",
         {TCliCommand::Probe,
          {"--password-file", "--allow-empty-password", "--recursive", "--jobs", "--files-from",
           "--null"},
          true}},
        {"unfinished", {TCliCommand::Unfinished, {}, false}},
        {"forget",
         {TCliCommand::Forget, {"--force", "--password-file", "--allow-empty-password"}, true}},
    };
    return words;
}

constexpr unsigned MaxJobs = 1024;

bool TakesValue(const std::string& option) {
    return option == "--password-file" || option == "--jobs" || option == "--files-from";
}

TParsedArguments Refused(std::string reason) {
    TParsedArguments parsed;
    parsed.Error = std::move(reason);
    return parsed;
}

}  // namespace

TParsedArguments ParseArguments(const std::vector<std::string>& words) {
    TParsedArguments parsed;
    TCliArguments& arguments = parsed.Arguments;
    if (words.empty()) {
        return Refused(
            "falta la orden (encrypt, decrypt, hash, check, probe, unfinished o forget)");
    }
    // --help and --version are answered wherever they stand before "--".
    for (const std::string& word : words) {
        if (word == "--") {
            break;
        }
        if (word == "--help" || word == "-h") {
            arguments.Command = TCliCommand::Help;
            return parsed;
        }
    }
    if (words.size() == 1 && words.front() == "--version") {
        arguments.Command = TCliCommand::Version;
        return parsed;
    }
    const auto command = CommandWords().find(words.front());
    if (command == CommandWords().end()) {
        return Refused("orden desconocida: " + words.front());
    }
    arguments.Command = command->second.Command;
    bool optionsEnded = false;
    bool base64 = false, window = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            arguments.Files.push_back(word);
            arguments.FileWords.push_back(i);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // "--option=value" as well as "--option value".
        std::string option = word, value;
        bool hasValue = false;
        if (const std::size_t equals = word.find('='); equals != std::string::npos) {
            option = word.substr(0, equals);
            value = word.substr(equals + 1);
            hasValue = true;
        }
        if (command->second.Options.count(option) == 0) {
            return Refused("la orden " + command->first + " no admite la opción " + option);
        }
        if (TakesValue(option)) {
            if (!hasValue) {
                if (i + 1 == words.size()) {
                    return Refused("a la opción " + option + " le falta su valor");
                }
                value = words[++i];
            }
        } else if (hasValue) {
            return Refused("la opción " + option + " no lleva valor");
        }
        if (option == "--password-file") {
            if (value.empty()) {
                return Refused("--password-file necesita un archivo, o - para la entrada estándar");
            }
            arguments.PasswordFile = value;
        } else if (option == "--files-from") {
            if (value.empty()) {
                return Refused("--files-from necesita un archivo, o - para la entrada estándar");
            }
            arguments.FilesFrom = value;
        } else if (option == "--null") {
            arguments.NullSeparated = true;
        } else if (option == "--jobs") {
            unsigned jobs = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), jobs);
            if (error != std::errc() || end != value.data() + value.size() || jobs < 1 ||
                jobs > MaxJobs) {
                return Refused("--jobs necesita un número de 1 a " + std::to_string(MaxJobs) +
                               ", no «" + value + "»");
            }
            arguments.Jobs = jobs;
        } else if (option == "--allow-empty-password") {
            arguments.AllowEmptyPassword = true;
        } else if (option == "--recursive") {
            arguments.Recursive = true;
        } else if (option == "--force") {
            arguments.Force = true;
        } else if (option == "--no-kind-check") {
            arguments.NoKindCheck = true;
        } else if (option == "--base64") {
            base64 = true;
        } else if (option == "--window") {
            window = true;
        } else if (option == "--tag") {
            arguments.Tagged = true;
        } else if (option == "--quiet") {
            arguments.CheckOutput = TCheckOutput::Quiet;
        } else if (option == "--status") {
            arguments.CheckOutput = TCheckOutput::Status;
        } else if (option == "--warn") {
            arguments.CheckOutput = TCheckOutput::Warn;
        } else if (option == "--ignore-missing") {
            arguments.IgnoreMissing = true;
        } else if (option == "--strict") {
            arguments.Strict = true;
        }
    }
    if (base64 && window) {
        return Refused("--base64 y --window no van juntas");
    }
    // sha1sum --tag writes hexadecimal digits only, and only such lines are read back.
    if (arguments.Tagged && (base64 || window)) {
        return Refused("--tag no va con --base64 ni con --window");
    }
    arguments.HashForm = base64 ? THashForm::Base64 : window ? THashForm::Window : THashForm::Hex;
    if (arguments.NullSeparated && arguments.FilesFrom.empty()) {
        return Refused("--null va con --files-from, cuya lista separa con ceros");
    }
    const bool standardInputFile =
        std::find(arguments.Files.begin(), arguments.Files.end(), "-") != arguments.Files.end();
    if (standardInputFile && arguments.Command != TCliCommand::Hash &&
        arguments.Command != TCliCommand::Check) {
        return Refused("la orden " + command->first +
                       (arguments.Command == TCliCommand::Probe
                            ? " no lee la entrada estándar («-»): "
                            : " no lee la entrada estándar («-»), pues reescribe cada archivo en "
                              "su sitio: ") +
                       "nombre un archivo (uno que se llame «-» es ./-)");
    }
    // Standard input holds one thing.
    const int fromStandardInput = (arguments.PasswordFile == "-" ? 1 : 0) +
                                  (arguments.FilesFrom == "-" ? 1 : 0) +
                                  (standardInputFile ? 1 : 0);
    if (fromStandardInput > 1) {
        return Refused(
            "la entrada estándar («-») solo puede dar una cosa: la contraseña, la lista de nombres "
            "o un archivo");
    }
    if (command->second.TakesFiles && arguments.Files.empty() && arguments.FilesFrom.empty()) {
        return Refused("la orden " + command->first + " necesita al menos un archivo");
    }
    if (!command->second.TakesFiles && !arguments.Files.empty()) {
        return Refused("la orden " + command->first + " no lleva archivos");
    }
    return parsed;
}

const char* HelpText() {
    return R"(Uso: quarvel-cli ORDEN [OPCIONES] ARCHIVO...

Encripta y desencripta archivos en su sitio con Twofish bajo una contraseña, como la ventana de
Quarvel, y calcula su SHA-1. Cada archivo se procesa aunque otro falle; los archivos van en
paralelo en los núcleos del procesador, y la línea de cada uno sale en cuanto termina. Un archivo
nombrado dos veces (el mismo nombre, un enlace, dos carpetas que lo contienen) se trata una vez.

Órdenes:
  encrypt [OPCIONES] ARCHIVO...   encripta cada archivo (la contraseña se pide dos veces)
      quarvel-cli encrypt carta.txt fotos/*.jpg
  decrypt [OPCIONES] ARCHIVO...   desencripta cada archivo
      quarvel-cli decrypt --recursive Documentos/
  hash [--base64 | --window | --tag] ARCHIVO...
                                  escribe el SHA-1 de cada archivo como sha1sum (- es la
                                  entrada estándar)
      quarvel-cli hash *.pdf > sumas.sha1
  check [OPCIONES] LISTA...       comprueba los archivos de una lista de hashes, como
                                  sha1sum -c (- es la entrada estándar)
      quarvel-cli check --quiet sumas.sha1
  probe [--password-file RUTA] ARCHIVO...
                                  dice con qué contraseñas candidatas (una por línea, hasta
                                  10000) el principio de cada archivo es de un tipo conocido;
                                  no escribe
      quarvel-cli probe --password-file candidatas.txt viejo.bin
  unfinished                      lista los archivos con un trabajo sin terminar
      quarvel-cli unfinished
  forget [--force] [--password-file RUTA] ARCHIVO...
                                  olvida el registro de un trabajo sin terminar, o el rastro
                                  de una ejecución interrumpida, cuando el archivo ya no encaja
                                  con él a juicio de la contraseña
      quarvel-cli forget informe.doc

Opciones:
  --password-file RUTA    lee la contraseña de la primera línea de RUTA (- es la entrada
                          estándar); sin ella se pide en el terminal, sin eco
  --allow-empty-password  admite la contraseña vacía
  --recursive             toma cada archivo normal bajo las carpetas dadas (sin seguir
                          enlaces simbólicos)
  --files-from RUTA       toma además los nombres de RUTA, uno por línea (- es la entrada
                          estándar); todos forman una sola ejecución
  --null                  con --files-from, los nombres acaban en un byte cero (find -print0)
  --jobs N                archivos a la vez (por omisión, uno por núcleo)
  --base64, --window      hash en Base64 o en el hexadecimal "0x" de la ventana
  --tag                   hash en líneas BSD, como sha1sum --tag: SHA1 (ARCHIVO) = HASH
  --quiet                 check no escribe los archivos que coinciden
  --status                check no escribe nada; lo dice el estado de salida
  --warn                  check nombra cada línea que no es una línea de hash
                          (de --quiet, --status y --warn vale la última)
  --ignore-missing        check pasa por alto los archivos que no existen
  --strict                check falla si una línea no es una línea de hash
  --force                 forget olvida el registro aunque el archivo aún encaje con él
  --no-kind-check         encrypt y decrypt no miran qué tipo de archivo es cada uno (vea
                          abajo)
  --help                  muestra esta ayuda
  --version               muestra la versión

La contraseña nunca se toma de la línea de órdenes ni del entorno. Su texto se convierte en la
clave igual que en la ventana; un carácter sin byte en la página de códigos se rechaza antes de
tocar ningún archivo.

Antes de reescribir un archivo de 64 bytes o más, encrypt y decrypt miran su principio, tal
como está y desencriptado con la contraseña, sin escribir nada: decrypt rechaza un archivo que
ya es de un tipo conocido (PDF, ZIP, JPEG, texto, ...), porque puede que no esté encriptado, y
uno que desencriptado no empieza como ningún tipo conocido, porque puede que la contraseña no
sea la correcta; encrypt rechaza uno que desencriptado con la contraseña es de un tipo conocido,
porque puede que ya esté encriptado con ella. Los demás archivos se hacen igual; el archivo
rechazado no se toca y cuenta como no hecho. --no-kind-check los reescribe de todos modos.

Estado de salida: 0 si se hizo todo, 1 si algún archivo no o si la salida no se pudo escribir,
2 por un error de uso o una contraseña rechazada (no se hizo nada), 130 tras Ctrl-C, 129 si se
cerró el terminal y 141 si se cerró la tubería de la salida (lo que estaba a medias se deshace).
check da 1, como sha1sum -c, también por una lista que no se puede leer o sin ninguna línea de
hash, y con --ignore-missing por una lista de la que no existe ningún archivo.
)";
}
