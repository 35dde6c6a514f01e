// A copy of the writable data (.data and .bss) of the project's own files in
// the running test binary, object by object, found by the binary's symbol
// table: the libraries the binary links (the C and C++ runtimes, GoogleTest)
// and the tests' own files are left out. Two copies taken at two moments say
// by name which objects changed in between, beyond the bytes allowed to.
#pragma once

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace data_snapshot {

struct object {
    std::string name;  // demangled; "file.cpp: name" for a file's own (local) object
    const unsigned char *at;
    std::vector<unsigned char> bytes;
};

namespace detail {

inline std::string demangled(const char *name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && text != nullptr ? text : name;
    free(text);
    return out;
}

// The names of the source files below the given folders of the source tree:
// a local symbol belongs to the file its symbol table entry follows.
inline std::set<std::string> source_files(const std::vector<std::string> &folders)
{
    std::set<std::string> names;
    for (const std::string &folder : folders)
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.path().extension() == ".cpp")
                names.insert(entry.path().filename().string());
    return names;
}

// Where the binary's addresses are in memory (a position-independent one
// is loaded anywhere): the first object dl_iterate_phdr meets is the program.
inline uintptr_t load_bias()
{
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            *static_cast<uintptr_t *>(out) = info->dlpi_addr;
            return 1;
        },
        &bias);
    return bias;
}

struct elf_image {
    const unsigned char *base = nullptr;
    size_t size = 0;
    const Elf64_Shdr *sections = nullptr;
    int section_count = 0;
    const Elf64_Shdr &section(int i) const { return sections[i]; }
    const char *text(int strtab, uint32_t offset) const
    {
        return reinterpret_cast<const char *>(base + sections[strtab].sh_offset + offset);
    }
    const char *section_name(int i) const
    {
        auto *header = reinterpret_cast<const Elf64_Ehdr *>(base);
        return text(header->e_shstrndx, sections[i].sh_name);
    }
};

inline bool map_own_binary(elf_image *image)
{
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    void *map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return false;
    image->base = static_cast<const unsigned char *>(map);
    image->size = (size_t)st.st_size;
    auto *header = reinterpret_cast<const Elf64_Ehdr *>(map);
    image->sections = reinterpret_cast<const Elf64_Shdr *>(image->base + header->e_shoff);
    image->section_count = header->e_shnum;
    return true;
}

// Names in the dynamic symbol table: objects of a shared library copied
// into the program's .bss (stdout, environ, std::cerr) are not the program's.
inline std::set<std::string> dynamic_names(const elf_image &image)
{
    std::set<std::string> names;
    for (int i = 0; i < image.section_count; i++) {
        const Elf64_Shdr &s = image.section(i);
        if (s.sh_type != SHT_DYNSYM)
            continue;
        auto *symbols = reinterpret_cast<const Elf64_Sym *>(image.base + s.sh_offset);
        for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); k++)
            names.insert(image.text((int)s.sh_link, symbols[k].st_name));
    }
    return names;
}

// A global of the project: an unmangled name of its own, which neither
// the runtimes' (leading "_", "DW.ref.") nor GoogleTest's (mangled in
// "testing::") are.
inline bool project_global(const char *name, const std::set<std::string> &dynamic)
{
    return name[0] != '_' && strncmp(name, "DW.", 3) != 0 && strchr(name, '@') == nullptr &&
           dynamic.count(name) == 0;
}

}  // namespace detail

// Every writable object of the files below the given folders (absolute
// paths), with its bytes now. Empty when the binary cannot be read.
inline std::vector<object> take(const std::vector<std::string> &folders)
{
    std::vector<object> objects;
    detail::elf_image image;
    if (!detail::map_own_binary(&image))
        return objects;
    std::set<std::string> files = detail::source_files(folders);
    std::set<std::string> dynamic = detail::dynamic_names(image);
    uintptr_t bias = detail::load_bias();
    for (int i = 0; i < image.section_count; i++) {
        const Elf64_Shdr &s = image.section(i);
        if (s.sh_type != SHT_SYMTAB)
            continue;
        auto *symbols = reinterpret_cast<const Elf64_Sym *>(image.base + s.sh_offset);
        const char *file = "";
        bool in_project_file = false;
        for (size_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); k++) {
            const Elf64_Sym &sym = symbols[k];
            const char *name = image.text((int)s.sh_link, sym.st_name);
            if (ELF64_ST_TYPE(sym.st_info) == STT_FILE) {
                file = name;
                in_project_file = files.count(name) != 0;
                continue;
            }
            if (ELF64_ST_TYPE(sym.st_info) != STT_OBJECT || sym.st_size == 0 ||
                sym.st_shndx >= image.section_count)
                continue;
            std::string section = image.section_name(sym.st_shndx);
            if (section != ".data" && section != ".bss")
                continue;
            bool local = ELF64_ST_BIND(sym.st_info) == STB_LOCAL;
            if (local ? !in_project_file : !detail::project_global(name, dynamic))
                continue;
            auto *at = reinterpret_cast<const unsigned char *>(bias + sym.st_value);
            std::string shown =
                local ? std::string(file) + ": " + detail::demangled(name) : detail::demangled(name);
            objects.push_back({shown, at, std::vector<unsigned char>(at, at + sym.st_size)});
        }
    }
    munmap(const_cast<unsigned char *>(image.base), image.size);
    return objects;
}

// The names of the objects with bytes that differ now from the copy, but
// for those that may_differ(name, offset) lets differ.
template <typename Allowed>
inline std::vector<std::string> changed_since(const std::vector<object> &before, Allowed may_differ)
{
    std::vector<std::string> names;
    for (const object &o : before)
        for (size_t i = 0; i < o.bytes.size(); i++)
            if (o.at[i] != o.bytes[i] && !may_differ(o.name, i)) {
                names.push_back(o.name);
                break;
            }
    return names;
}

}  // namespace data_snapshot
