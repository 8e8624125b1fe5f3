<?xml version="1.0" encoding="windows-1250"?>
<!-- The page of the client card. Each row binds a label and a field to an
     element of the data: "qnref" is the element's position path, "qnfield"
     names the field, "qnassign" writes the definition's caption into the
     label. The two "qnpara" headings become the paragraph tabs above the
     page. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="windows-1250"/>
  <xsl:param name="qnmode"/>

  <xsl:template match="/card">
    <!-- The page's own style: a <style> element works wherever the
         definition was loaded from; a <link> only through the content
         server. -->
    <style type="text/css">
      h3.card { color: #1F4E79; margin: 8px 0 4px 0; }
      table.card td.label { width: 9em; color: #404040; }
      table.card input { width: 16em; }
    </style>
    <h3 class="card" qnpara="Osoba">Klient</h3>
    <table class="card">
      <xsl:apply-templates select="id|name|kind|born|rc" mode="row"/>
    </table>
    <h3 class="card" qnpara="Peníze">Příjmy</h3>
    <table class="card">
      <xsl:apply-templates select="income|children" mode="row"/>
    </table>
  </xsl:template>

  <!-- The position path of the current element: "_1_3" is the third child
       of the root. -->
  <xsl:template name="ref">
    <xsl:for-each select="ancestor-or-self::*">_<xsl:value-of select="count(preceding-sibling::*) + 1"/></xsl:for-each>
  </xsl:template>

  <xsl:template match="*" mode="row">
    <xsl:variable name="ref"><xsl:call-template name="ref"/></xsl:variable>
    <tr>
      <td class="label" qnref="{$ref}" qnassign="caption"/>
      <td><input type="text" qnref="{$ref}" qnfield="{name()}"/></td>
    </tr>
  </xsl:template>
</xsl:stylesheet>
