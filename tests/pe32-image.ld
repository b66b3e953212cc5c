/* A 32-bit image of sections only, for tests that read an image's
   resources: the 64-bit toolchain links PE32 with this script, as it
   carries none of its own for that format. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) : { *(.text) }
  .rsrc BLOCK(__section_alignment__) : { *(.rsrc) *(SORT(.rsrc$*)) }
}
