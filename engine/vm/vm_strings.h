// Builtins shared by the three VM instances for text: string handling,
// formatted printing, tokenizing, string buffers and program files, plus
// the per-instance builtin state (open files and searches) that program
// loading clears and unloading releases. Every builtin works on the current
// instance's parameter globals and writes its result to the return global.
#pragma once
#include "vm/vm.h"

// Longest text a builtin composes (its working buffers hold one more byte).
enum : int { VM_STRING_MAX = 16383, VM_TOKENS_MAX = 8192 };

// Strings.
void VM_strlen();
void VM_strcat();
void VM_substring();
void VM_stov();
void VM_strzone();
void VM_strunzone();
void VM_strstrofs();
void VM_str2chr();
void VM_chr2str();
void VM_strconv();
void VM_strpad();
void VM_infoadd();
void VM_infoget();
void VM_strncmp();
void VM_strncasecmp();
void VM_strlennocol();
void VM_strdecolorize();
void VM_strtolower();
void VM_strtoupper();
void VM_strreplace();
void VM_strreplacenocase();
void VM_hash();
void VM_uri_escape();
void VM_uri_unescape();
// Menu only.
void VM_chr();
void VM_altstr_count();
void VM_altstr_prepare();
void VM_altstr_get();
void VM_altstr_set();
void VM_altstr_ins();

// Formatted printing.
void VM_sprintf();

// Tokenizing: one token table for the whole program, owned by whichever
// instance tokenized last.
void VM_tokenize();
void VM_tokenizeconsolestyle();
void VM_tokenizebyseparator();
void VM_argv();
void VM_argvstartoffset();
void VM_argvendoffset();

// String buffers.
enum : int { VM_STRINGBUFFER_MIN_CAPACITY = 128 };  // the first slot array's size
// Makes room in b for slot index (the capacity at least doubles).
void VM_StringBuffer_MakeRoom(VmStringBuffer* b, int32_t index);
void VM_buf_create();
void VM_buf_del();
void VM_buf_getsize();
void VM_buf_copy();
void VM_buf_sort();
void VM_buf_implode();
void VM_bufstr_get();
void VM_bufstr_set();
void VM_bufstr_add();
void VM_bufstr_free();
void VM_buf_cvarlist();

// Program files: reading through the search path, writing below the write
// directory's "data/".
void VM_fopen();
void VM_fclose();
void VM_fgets();
void VM_fputs();
void VM_writetofile();
// The open file of a handle, or null after printing why.
VFile* VM_GetFileHandle(int index);

// Called from an instance's InitVM (after loading) and ResetVM (unloading).
void VM_InitBuiltinState();
void VM_ReleaseBuiltinState();
