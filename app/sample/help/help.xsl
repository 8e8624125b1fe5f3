<?xml version="1.0" encoding="windows-1250"?>
<!-- The help pages as HTML: a heading, each text under an anchor named by its
     id, links to "target.xml#id", and the "Viz též" list. The chapter whose
     id the document's value "id" names is marked. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="windows-1250"/>
  <xsl:param name="qnmode"/>
  <xsl:template match="/help">
    <link rel="stylesheet" type="text/css" href="../xsls/default.css"/>
    <h1 class="qnhelp"><xsl:value-of select="topic"/></h1>
    <xsl:apply-templates select="text"/>
    <xsl:if test="also">
      <h2 class="qnhelp">Viz též</h2>
      <ul>
        <xsl:for-each select="also">
          <li><a href="{@target}.xml#{@id}"><xsl:value-of select="."/></a></li>
        </xsl:for-each>
      </ul>
    </xsl:if>
  </xsl:template>
  <xsl:template match="text">
    <a name="{@id}"></a>
    <h2>
      <xsl:attribute name="class">
        <xsl:choose>
          <xsl:when test="@id = /help/id">qnhelp qnselected</xsl:when>
          <xsl:otherwise>qnhelp</xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
      <xsl:value-of select="@caption"/>
    </h2>
    <p><xsl:apply-templates/></p>
  </xsl:template>
  <xsl:template match="ref">
    <a href="{@target}.xml#{@id}"><xsl:value-of select="."/></a>
  </xsl:template>
  <xsl:template match="break">
    <br/>
  </xsl:template>
</xsl:stylesheet>
